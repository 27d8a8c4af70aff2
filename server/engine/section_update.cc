// Writing side of the section-file engine. Sections: edits of the cached
// header line; key and section updates through a copy of the file; the
// section rewrite. The copying itself is line_copy.cc's; colon lists are
// colon_list.cc's.
#include "server/engine/section_update.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/sjis.h"
#include "platform/text_file.h"
#include "server/engine/ifm_heap.h"
#include "server/engine/section_file.h"
#include "server/engine/line_copy.h"
#include "server/engine/thread_context.h"

namespace {

bool NullArgs(const char* path, const char* section, Status* status) {
  if (path == nullptr) {
    *status = kStatusOpenForRead;
  } else if (section == nullptr) {
    *status = kStatusSectionNotFound;
  } else {
    return false;
  }
  return true;
}

// A file update must not reuse the "$S$" file of this thread's open rewrite.
bool UnderOpenRewrite(const IfmThreadContext* ctx, const char* path, Status* status) {
  if (ctx->RewriteTemp != nullptr && ctx->RewriteTemp->target() == path) {
    *status = kStatusCreateTemp;
    return true;
  }
  return false;
}

// ---- Edits of the cached header line --------------------------------------

std::string EntryPrefix(const char* key) {
  std::string p = "\t\t";
  p += key;
  p += '=';
  return p;
}

// Sets the entry in CacheText. 0x9002 when the line would outgrow its buffer,
// 0x9001 when the larger buffer cannot be had; nothing changes on failure.
int CacheSetEntry(IfmThreadContext* ctx, const char* key, const char* value,
                  Status* status) {
  const std::string prefix = EntryPrefix(key);
  const size_t value_len = std::strlen(value);
  char* text = ctx->CacheText;
  const size_t len = std::strlen(text);
  const std::string_view view(text, len);
  const size_t at = view.find(prefix);
  const size_t n = prefix.size() + value_len;  // new entry length
  constexpr size_t kMaxText = kCacheTextSize - 1;

  if (at == std::string_view::npos) {
    if (len + n > kMaxText) {
      *status = kStatusListTooLong;
      return -1;
    }
    std::memcpy(text + len, prefix.data(), prefix.size());
    std::memcpy(text + len + prefix.size(), value, value_len + 1);
    return 0;
  }
  const size_t next = view.find("\t\t", at + prefix.size());
  if (next == std::string_view::npos) {  // the last entry
    if (at + n > kMaxText) {
      *status = kStatusListTooLong;
      return -1;
    }
    std::memcpy(text + at + prefix.size(), value, value_len + 1);
    return 0;
  }
  const size_t old_len = next - at;
  if (n <= old_len) {
    std::memcpy(text + at + prefix.size(), value, value_len);
    if (n < old_len) std::memmove(text + at + n, text + next, len - next + 1);
    return 0;
  }
  const size_t new_len = len - old_len + n;
  if (new_len > kMaxText) {
    *status = kStatusListTooLong;
    return -1;
  }
  char* grown = static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kCacheTextSize));
  if (grown == nullptr) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  std::memcpy(grown, text, at + prefix.size());
  std::memcpy(grown + at + prefix.size(), value, value_len);
  std::memcpy(grown + at + n, text + next, len - next + 1);
  IfmFree(__FILE__, __LINE__, text);
  ctx->CacheText = grown;
  return 0;
}

// Deletes the entry from CacheText. Returns 0 when removed, 1 when absent.
int CacheDeleteEntry(IfmThreadContext* ctx, const char* key) {
  const std::string prefix = EntryPrefix(key);
  char* text = ctx->CacheText;
  const std::string_view view(text);
  const size_t at = view.find(prefix);
  if (at == std::string_view::npos) return 1;
  const size_t next = view.find("\t\t", at + prefix.size());
  if (next == std::string_view::npos) {
    text[at] = '\0';
  } else {
    std::memmove(text + at, text + next, view.size() - next + 1);
  }
  return 0;
}

// Applies a header-line edit outside a rewrite through a rewrite of its own,
// so that the change reaches the file instead of living only in the cache.
// edit returns 0 (changed), 1 (nothing to change) or -1.
template <typename Edit>
int EditThroughRewrite(IfmThreadContext* ctx, const char* path, const char* section,
                       Edit edit, Status* status) {
  if (SecBegin(path, section, status) != 0) return -1;
  int r = edit();
  if (r == 0) return SecCommit(path, section, status);
  Status saved = *status;
  Status ignored;
  SecAbort(&ignored);
  *status = saved;
  if (r == 1) {
    // Nothing was edited: the cache SecBegin filled is still the file's.
    ctx->CacheGeneration = FileGeneration(path);
    return 0;
  }
  return -1;
}

// ---- Updates through a copy of the file -----------------------------------

// What a copy does with the current line.
enum class Copy {
  kKeep,      // this line
  kDrop,      // this line
  kKeepRest,  // this line and every line after it
};

// Copies path into its "$S$" file line by line. decide(lines, &insert) is
// called for every line start and says whether to keep the line (and the rest
// of it, when it is longer than a piece); text it puts into insert goes before
// the line. Once it says kKeepRest, the rest of the file is copied without
// looking at it. finish(out) runs at the end of the file and says whether the
// file changed. A file that does not exist is left so (result 0).
template <typename Decide, typename Finish>
int CopyFile(const char* path, Decide decide, Finish finish, Status* status) {
  SectionSource lines;
  platform::OsError e = lines.Open(path);
  if (e != 0) {
    if (platform::IsNotFound(e)) return 0;
    *status = kStatusOpenForRead;
    return -1;
  }
  SectionTempFile out(path);
  if (!out.Create(status)) return -1;
  Copy fate = Copy::kKeep;
  std::string insert;
  for (;;) {
    int r = lines.Next(status);
    if (r < 0) return -1;
    if (r == 0) break;
    if (fate != Copy::kKeepRest && lines.starts_line()) {
      fate = decide(lines, &insert);
      if (!insert.empty()) {
        if (!out.Write(insert, status)) return -1;
        insert.clear();
      }
    }
    if (fate != Copy::kDrop && !out.Copy(lines, status)) return -1;
  }
  bool changed = finish(out);
  if (*status != 0) return -1;
  if (!changed) return 0;
  uint64_t generation;
  return out.Replace(status, &generation) ? 0 : -1;
}

int FileSetKey(IfmThreadContext* ctx, const char* path, const char* section,
               const char* key, const char* value, Status* status) {
  if (UnderOpenRewrite(ctx, path, status)) return -1;
  const std::string bare = BareHeader(section);
  std::string pattern = key;
  pattern += '=';
  const std::string key_line = pattern + value + "\n";
  enum { kBefore, kIn, kPast } where = kBefore;
  bool written = false;
  return CopyFile(
      path,
      [&](const SectionSource& lines, std::string* insert) {
        switch (where) {
          case kBefore:
            if (lines.IsHeaderLine(bare)) where = kIn;
            break;
          case kIn:
            if (lines.LineBeginsWith("[")) {
              where = kPast;
              if (!written) {
                written = true;
                *insert = key_line;
              }
              return Copy::kKeepRest;
            } else if (!written && lines.LineBeginsWith(pattern)) {
              written = true;
              *insert = key_line;
              return Copy::kDrop;
            }
            break;
          case kPast:
            return Copy::kKeepRest;
        }
        return Copy::kKeep;
      },
      [&](SectionTempFile& out) {
        if (!written) {
          if (out.EndLine(status) && where == kBefore) out.Write(bare + "\n", status);
          if (*status == 0) out.Write(key_line, status);
        }
        return true;
      },
      status);
}

int FileDeleteKey(IfmThreadContext* ctx, const char* path, const char* section,
                  const char* key, Status* status) {
  if (UnderOpenRewrite(ctx, path, status)) return -1;
  const std::string bare = BareHeader(section);
  std::string pattern = key;
  pattern += '=';
  enum { kBefore, kIn } where = kBefore;
  bool removed = false;
  return CopyFile(
      path,
      [&](const SectionSource& lines, std::string*) {
        if (where == kBefore) {
          if (lines.IsHeaderLine(bare)) where = kIn;
        } else if (removed || lines.LineBeginsWith("[")) {
          return Copy::kKeepRest;
        } else if (lines.LineBeginsWith(pattern)) {
          removed = true;
          return Copy::kDrop;
        }
        return Copy::kKeep;
      },
      [&](SectionTempFile&) { return removed; }, status);
}

int FileDeleteSection(IfmThreadContext* ctx, const char* path, const char* section,
                      Status* status) {
  if (UnderOpenRewrite(ctx, path, status)) return -1;
  const std::string bare = BareHeader(section);
  enum { kBefore, kIn, kPast } where = kBefore;
  return CopyFile(
      path,
      [&](const SectionSource& lines, std::string*) {
        if (where == kBefore && lines.IsHeaderLine(bare)) {
          where = kIn;
          return Copy::kDrop;
        }
        if (where == kIn) {
          if (!lines.LineBeginsWith("[")) return Copy::kDrop;
          where = kPast;
          return Copy::kKeepRest;
        }
        return Copy::kKeep;
      },
      [&](SectionTempFile&) { return where != kBefore; }, status);
}

int SetKeyHeld(IfmThreadContext* ctx, const char* path, const char* section,
               const char* key, const char* value, Status* status) {
  if (CacheHolds(ctx, path, section) && key[0] != '@') {
    if (ctx->RewriteTemp != nullptr) return CacheSetEntry(ctx, key, value, status);
    return EditThroughRewrite(
        ctx, path, section, [&] { return CacheSetEntry(ctx, key, value, status); }, status);
  }
  return FileSetKey(ctx, path, section, key, value, status);
}

int DeleteKeyHeld(IfmThreadContext* ctx, const char* path, const char* section,
                  const char* key, Status* status) {
  if (CacheHolds(ctx, path, section) && key[0] != '@') {
    if (ctx->RewriteTemp != nullptr) {
      CacheDeleteEntry(ctx, key);
      return 0;
    }
    return EditThroughRewrite(
        ctx, path, section, [&] { return CacheDeleteEntry(ctx, key); }, status);
  }
  return FileDeleteKey(ctx, path, section, key, status);
}

int DeleteSectionHeld(IfmThreadContext* ctx, const char* path, const char* section,
                      Status* status) {
  // The cache of an open rewrite belongs to that rewrite and stays.
  if (ctx->RewriteTemp == nullptr) {
    ctx->CachePath[0] = '\0';
    ctx->CacheSection[0] = '\0';
  }
  return FileDeleteSection(ctx, path, section, status);
}

}  // namespace

// ---- Key and section updates ----------------------------------------------

int SecPutHeld(const char* path, const char* section, const char* key, const char* value,
               Status* status) {
  *status = 0;
  if (NullArgs(path, section, status)) return -1;
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  if (key == nullptr) return DeleteSectionHeld(ctx, path, section, status);
  if (value == nullptr || value[0] == '\0') {
    return DeleteKeyHeld(ctx, path, section, key, status);
  }
  return SetKeyHeld(ctx, path, section, key, value, status);
}

int SecPut(const char* path, const char* section, const char* key, const char* value,
           Status* status) {
  *status = 0;
  if (NullArgs(path, section, status)) return -1;
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  int r = SecPutHeld(path, section, key, value, status);
  return ReleaseSectionMutex(r, status);
}

int SecPutShortHeld(const char* path, const char* section, const char* key, int16_t value,
                    Status* status) {
  if (value == -1) return SecPutHeld(path, section, key, nullptr, status);
  char text[8];
  std::snprintf(text, sizeof text, "%hd", value);
  return SecPutHeld(path, section, key, text, status);
}

// ---- Section rewrite ------------------------------------------------------

namespace {
// The context's way out of a rewrite it is closed with.
void AbandonRewrite() {
  Status ignored;
  SecAbort(&ignored);
}
}  // namespace

namespace {

// Ends a failed or finished rewrite's files; the mutex is the caller's.
void CloseRewrite(IfmThreadContext* ctx) {
  delete ctx->RewriteSource;
  ctx->RewriteSource = nullptr;
  delete ctx->RewriteTemp;  // removes the "$S$" file unless it was renamed
  ctx->RewriteTemp = nullptr;
}

void FillRewriteCache(IfmThreadContext* ctx, const char* path, const char* section,
                      std::string_view header) {
  std::memcpy(ctx->CachePath, path, std::strlen(path) + 1);
  std::memcpy(ctx->CacheSection, section, std::strlen(section) + 1);
  std::memcpy(ctx->CacheText, header.data(), header.size());
  ctx->CacheText[header.size()] = '\0';
  ctx->CacheGeneration = FileGeneration(path);
}

// SecBegin's work once the mutex is held and the context found.
int BeginHeld(IfmThreadContext* ctx, const char* path, const char* section,
              Status* status) {
  if (ctx->RewriteTemp != nullptr) {
    *status = kStatusCreateTemp;  // its "$S$" file is taken by the open rewrite
    return -1;
  }
  if (std::strlen(path) >= kCachePathSize || std::strlen(section) >= kCacheSectionSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  // Owned here until the context takes them; the context's plain block
  // holds them as pointers, and CloseRewrite frees them.
  auto temp = std::make_unique<SectionTempFile>(path);
  if (!temp->Create(status)) return -1;
  const std::string bare = BareHeader(section);
  auto owned_source = std::make_unique<SectionSource>();
  platform::OsError e = owned_source->Open(path);
  if (e != 0) {
    if (!platform::IsNotFound(e)) {
      *status = kStatusOpenForRead;
      return -1;
    }
    ctx->RewriteTemp = temp.release();
    ctx->AbandonRewrite = AbandonRewrite;
    FillRewriteCache(ctx, path, section, bare);
    return 0;
  }
  SectionTempFile* rewrite = temp.get();
  SectionSource* source = owned_source.get();
  ctx->RewriteTemp = temp.release();
  ctx->RewriteSource = owned_source.release();
  ctx->AbandonRewrite = AbandonRewrite;
  for (;;) {
    int r = source->Next(status);
    if (r < 0) break;
    if (r == 0) {
      // No such section: the whole old file is copied; the section is added
      // at its end by the commit.
      delete ctx->RewriteSource;
      ctx->RewriteSource = nullptr;
      FillRewriteCache(ctx, path, section, bare);
      return 0;
    }
    if (source->LineBeginsWith(bare)) {
      // A header line longer than a line may be would lose its tail in the
      // cache; the source stays positioned on it, so the commit skips it.
      if (!source->whole_line() || source->text().size() > kLineBufferSize - 2) {
        *status = kStatusListTooLong;
        break;
      }
      FillRewriteCache(ctx, path, section, source->text());
      return 0;
    }
    if (!rewrite->Copy(*source, status)) break;
  }
  CloseRewrite(ctx);
  return -1;
}

}  // namespace

int SecBegin(const char* path, const char* section, Status* status) {
  *status = 0;
  if (NullArgs(path, section, status)) return -1;
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  IfmThreadContext* ctx = nullptr;
  int r = GetThreadContext(&ctx, status);
  if (r == 0) r = BeginHeld(ctx, path, section, status);
  if (r == 0) return 0;  // the open rewrite keeps the mutex
  return ReleaseSectionMutex(-1, status);
}

int SecCommit(const char* /*path*/, const char* /*section*/, Status* status) {
  *status = 0;
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  SectionTempFile* temp = ctx->RewriteTemp;
  if (temp == nullptr) {
    *status = kStatusCreateTemp;  // no rewrite open; no mutex to release
    return -1;
  }
  bool ok = true;
  if (ctx->CacheText[0] != '\0') {
    ok = temp->EndLine(status) && temp->Write(ctx->CacheText, status) &&
         temp->Write("\n", status);
  }
  if (ok && ctx->RewriteSource != nullptr) {
    // The old section's key lines and everything after it, unchanged.
    for (;;) {
      int r = ctx->RewriteSource->Next(status);
      if (r <= 0) {
        ok = r == 0;
        break;
      }
      if (!temp->Copy(*ctx->RewriteSource, status)) {
        ok = false;
        break;
      }
    }
  }
  delete ctx->RewriteSource;
  ctx->RewriteSource = nullptr;
  uint64_t generation = 0;
  if (ok) ok = temp->Replace(status, &generation);
  const bool own_cache = std::strcmp(ctx->CachePath, temp->target().c_str()) == 0;
  CloseRewrite(ctx);
  // After a commit the cache is the file's header line; after a failure it
  // holds edits the file never got.
  ctx->CacheGeneration = ok && own_cache ? generation : kCacheStale;
  return ReleaseSectionMutex(ok ? 0 : -1, status);
}

int SecAbort(Status* status) {
  *status = 0;
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  if (ctx->RewriteTemp == nullptr) return 0;
  CloseRewrite(ctx);
  ctx->CacheGeneration = kCacheStale;
  return ReleaseSectionMutex(0, status);
}
