// Writing side of the section-file engine. Sections: the "$S$" file and the
// replacement of a file; edits of the cached header line; key and section
// updates through a copy of the file; the section rewrite; colon-list edits.
#include "server/ifm/section_update.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/sjis.h"
#include "platform/text_file.h"
#include "server/ifm/ifm_heap.h"
#include "server/ifm/section_file.h"
#include "server/ifm/thread_context.h"

// ---- Copying a file in text mode -------------------------------------------
//
// Section files are text: CR LF on disk, LF in memory. A rewrite keeps most
// lines unchanged, and turning each of them into memory form and back costs
// more than the rest of the rewrite together. So unchanged lines pass as the
// bytes they are on disk, with exactly the one change a text-mode read and
// write would make to them: a bare LF becomes CR LF. (CR LF stays CR LF; a CR
// not followed by LF, and an unended last line, stay as they are.) Lines the
// engine writes itself go through the text-mode writer. The result is byte
// for byte what reading with TextReader and writing with TextWriter gives.

// Hands out the lines of a section file as they are on disk, read in large
// blocks: a whole line through its LF, or a part of a line longer than the
// block. Only a segment that starts a line can be a header or key line; the
// rest of a long line shares the fate of its start.
class SectionSource {
 public:
  SectionSource() = default;
  SectionSource(const SectionSource&) = delete;
  SectionSource& operator=(const SectionSource&) = delete;

  platform::OsError Open(const std::string& path) {
    platform::OsError e = platform::Env::Current()->NewSequentialFile(path, &file_);
    if (e == 0) block_.reset(new char[kBlockSize]);
    return e;
  }

  // 1 with the next segment, 0 at the end of the file, -1 with 0x9020.
  int Next(Status* status) {
    if (size_ > 0) prev_cr_ = block_[pos_ + size_ - 1] == '\r';
    pos_ += size_;
    size_ = 0;
    starts_line_ = next_starts_line_;
    for (;;) {
      const char* from = block_.get() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - pos_));
      if (nl != nullptr) {
        size_ = static_cast<size_t>(nl - from) + 1;
        break;
      }
      // No line end in the block: read on, unless the line fills the block.
      if (eof_ || (pos_ == 0 && end_ == kBlockSize)) {
        size_ = end_ - pos_;
        break;
      }
      std::memmove(block_.get(), from, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      size_t got = 0;
      if (file_->Read(block_.get() + end_, kBlockSize - end_, &got) != 0) {
        *status = kStatusReadError;
        return -1;
      }
      if (got == 0) eof_ = true;
      end_ += got;
    }
    next_starts_line_ = ends_line();
    return size_ > 0 ? 1 : 0;
  }

  std::string_view segment() const { return {block_.get() + pos_, size_}; }
  size_t size() const { return size_; }
  bool starts_line() const { return starts_line_; }
  bool ends_line() const { return size_ > 0 && block_[pos_ + size_ - 1] == '\n'; }
  // The byte before this segment was a CR (it may pair with a leading LF).
  bool prev_cr() const { return prev_cr_; }

  // The segment holds a whole line: through its LF, or the unended last one.
  bool whole_line() const { return starts_line_ && (ends_line() || pos_ + size_ == end_); }
  // The whole line as a text-mode read gives it, without its line end.
  std::string_view text() const {
    std::string_view s = segment();
    if (!s.empty() && s.back() == '\n') {
      s.remove_suffix(1);
      if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    }
    return s;
  }
  // The segment starts a line that begins with prefix.
  bool LineBeginsWith(std::string_view prefix) const {
    return starts_line_ && size_ >= prefix.size() &&
           (prefix.empty() || block_[pos_] == prefix[0]) &&
           std::memcmp(block_.get() + pos_, prefix.data(), prefix.size()) == 0;
  }
  // The segment is the header line of the section whose bare header is
  // bare ("[name]"): exactly "[name]", or "[name]\t\t..."
  bool IsHeaderLine(std::string_view bare) const {
    if (!LineBeginsWith(bare)) return false;
    std::string_view rest = segment().substr(bare.size());
    if (rest == "\n" || rest == "\r\n" || (rest.empty() && whole_line())) return true;
    return rest.substr(0, 2) == "\t\t";
  }

 private:
  static constexpr size_t kBlockSize = 1 << 18;

  std::unique_ptr<platform::SequentialFile> file_;
  std::unique_ptr<char[]> block_;
  size_t pos_ = 0, end_ = 0, size_ = 0;
  bool eof_ = false;
  bool starts_line_ = true;
  bool next_starts_line_ = true;
  bool prev_cr_ = false;
};

// The new content of one file, written beside it as its path followed by
// ".$S$" and renamed over it in one step: there is never a moment without the
// file, and a failure at any point leaves the old file as it was.
class SectionTempFile {
 public:
  explicit SectionTempFile(std::string target)
      : target_(std::move(target)), temp_(target_ + ".$S$") {}
  ~SectionTempFile() { Discard(); }
  SectionTempFile(const SectionTempFile&) = delete;
  SectionTempFile& operator=(const SectionTempFile&) = delete;

  const std::string& target() const { return target_; }

  // Creates or truncates the "$S$" file. false with 0x901F.
  bool Create(Status* status) {
    if (platform::Env::Current()->NewWritableFile(temp_, false, &file_) != 0) {
      *status = kStatusCreateTemp;
      return false;
    }
    batch_.reset(new char[kBatchSize]);
    text_.Attach(file_.get());
    open_ = true;
    return true;
  }

  // Copies an unchanged segment of the old file (see above). false with
  // 0x901E (disk full) or 0x9022.
  bool Copy(const SectionSource& source, Status* status) {
    std::string_view s = source.segment();
    if (s.empty()) return true;
    if (text_pending_) {
      text_pending_ = false;
      if (!Check(text_.Flush(), status)) return false;
    }
    const bool bare_lf =
        s.back() == '\n' && (s.size() >= 2 ? s[s.size() - 2] != '\r' : !source.prev_cr());
    if (kBatchSize - used_ < s.size() + 1 && !FlushBatch(status)) return false;
    if (s.size() + 1 > kBatchSize) {  // a line that fills a whole block
      if (!bare_lf) return Check(file_->Append(s.data(), s.size()), status);
      last_ = '\n';
      return Check(file_->Append(s.data(), s.size() - 1), status) &&
             Check(file_->Append("\r\n", 2), status);
    }
    char* to = batch_.get() + used_;
    if (bare_lf) {
      std::memcpy(to, s.data(), s.size() - 1);
      to[s.size() - 1] = '\r';
      to[s.size()] = '\n';
      used_ += s.size() + 1;
    } else {
      std::memcpy(to, s.data(), s.size());
      used_ += s.size();
    }
    last_ = s.back();
    return true;
  }

  // Writes text of the engine's own (LF line ends) in text mode. false with
  // 0x901E (disk full) or 0x9022.
  bool Write(std::string_view text, Status* status) {
    if (text.empty()) return true;
    if (!FlushBatch(status) || !Check(text_.Write(text.data(), text.size()), status)) {
      return false;
    }
    text_pending_ = true;
    last_ = text.back();
    return true;
  }

  // Ends the last line written if it has no line end (an old file whose last
  // line was unended), so that what follows starts a line of its own.
  bool EndLine(Status* status) { return last_ == '\n' || Write("\n", status); }

  // Closes and removes the "$S$" file; the target is untouched.
  void Discard() {
    if (!open_) return;
    open_ = false;
    text_.Close();
    file_->Close();
    platform::Env::Current()->RemoveFile(temp_);
  }

  // Closes the "$S$" file and renames it over the target. On failure it is
  // removed and the target stays as it was: 0x901E / 0x9022 (last writes),
  // 0x901E / 0x901D (close), 0x9021 (rename). On success returns the
  // target's new change count.
  bool Replace(Status* status, uint64_t* generation) {
    if (!Check(text_.Close(), status) || !FlushBatch(status)) {
      Discard();
      return false;
    }
    open_ = false;
    platform::Env* env = platform::Env::Current();
    platform::OsError e = file_->Close();
    if (e != 0) {
      env->RemoveFile(temp_);
      *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusCloseFailed;
      return false;
    }
    if (platform::ReplaceFile(temp_, target_, platform::ReplaceOptions()) != 0) {
      *status = kStatusRenameTemp;
      return false;
    }
    *generation = NoteFileChanged(target_);
    return true;
  }

 private:
  static constexpr size_t kBatchSize = 1 << 18;

  static bool Check(platform::OsError e, Status* status) {
    if (e == 0) return true;
    *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusWriteError;
    return false;
  }
  bool FlushBatch(Status* status) {
    size_t n = used_;
    used_ = 0;
    return n == 0 || Check(file_->Append(batch_.get(), n), status);
  }

  std::string target_;
  std::string temp_;
  std::unique_ptr<platform::WritableFile> file_;  // before text_, which points at it
  platform::TextWriter text_;
  std::unique_ptr<char[]> batch_;  // unchanged bytes not yet written
  size_t used_ = 0;
  bool text_pending_ = false;  // text_ may hold bytes that go before the batch's
  bool open_ = false;
  char last_ = '\n';
};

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
  auto* temp = new SectionTempFile(path);
  if (!temp->Create(status)) {
    delete temp;
    return -1;
  }
  const std::string bare = BareHeader(section);
  auto* source = new SectionSource();
  platform::OsError e = source->Open(path);
  if (e != 0) {
    delete source;
    if (!platform::IsNotFound(e)) {
      delete temp;
      *status = kStatusOpenForRead;
      return -1;
    }
    ctx->RewriteTemp = temp;
    FillRewriteCache(ctx, path, section, bare);
    return 0;
  }
  ctx->RewriteTemp = temp;
  ctx->RewriteSource = source;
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
    if (!temp->Copy(*source, status)) break;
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

// ---- Colon lists ----------------------------------------------------------

namespace {

std::string ItemPattern(const char* item) {
  std::string p = ":";
  p += item;
  p += ':';
  return p;
}

bool IsAbsence(Status s) {
  return s == kStatusOpenForRead || s == kStatusSectionNotFound || s == kStatusKeyNotFound;
}

}  // namespace

int ListAddItem(char* list, const char* item, Status* status) {
  *status = 0;
  const std::string pattern = ItemPattern(item);
  if (platform::SjisFindStr(list, pattern.c_str()) != nullptr) return 0;
  size_t len = std::strlen(list);
  const size_t item_len = pattern.size() - 2;
  const size_t new_len = (len == 0 ? 1 : len) + item_len + 1;
  if (new_len + 1 > kListValueSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  if (len == 0) list[len++] = ':';
  std::memcpy(list + len, item, item_len);
  list[len + item_len] = ':';
  list[len + item_len + 1] = '\0';
  return 0;
}

int ListRemoveItem(char* list, const char* item, Status* status) {
  *status = 0;
  const std::string pattern = ItemPattern(item);
  char* at = platform::SjisFindStr(list, pattern.c_str());
  if (at == nullptr) {
    *status = kStatusItemNotInList;
    return -1;
  }
  // Keep the colon before the item, drop the item and the colon after it.
  char* tail = at + pattern.size();
  std::memmove(at + 1, tail, std::strlen(tail) + 1);
  if (std::strcmp(list, ":") == 0) list[0] = '\0';
  return 0;
}

namespace {

// Reads key's list, applies edit and writes it back, each file access under
// SectionMutex. A missing key reads as the empty list when absent_ok.
template <typename Edit>
int EditKeyList(const char* path, const char* section, const char* key, bool absent_ok,
                Edit edit, Status* status) {
  *status = 0;
  IfmBlock<char> list(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListValueSize)));
  if (!list) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  if (SecGetStr(path, section, key, list.get(), kListValueSize, status) != 0) {
    // Only absence may read as empty: after any other failure, writing an
    // edited empty list would throw the real one away.
    if (!absent_ok || !IsAbsence(*status)) return -1;
    *status = 0;
  }
  if (edit(list.get(), status) != 0) return -1;
  return SecPut(path, section, key, list.get(), status);
}

template <typename Edit>
int EditSectionList(const char* path, const char* section, const char* key, bool is_add,
                    Edit edit, Status* status) {
  *status = 0;
  IfmBlock<char> list(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListValueSize)));
  if (!list) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  if (SecBegin(path, section, status) != 0) return -1;
  Status ignored;
  if (SecGetStrHeld(path, section, key, list.get(), kListValueSize, status) != 0) {
    if (*status != kStatusKeyNotFound) {
      Status failed = *status;
      SecAbort(&ignored);
      *status = failed;
      return -1;
    }
    if (!is_add) {  // nothing to remove from
      SecAbort(&ignored);
      *status = 0;
      return 0;
    }
    *status = 0;
  }
  if (edit(list.get(), status) != 0) {
    Status failed = *status;
    SecAbort(&ignored);
    if (!is_add && failed == kStatusItemNotInList) {
      *status = 0;
      return 0;
    }
    *status = failed;
    return -1;
  }
  if (SecPutHeld(path, section, key, list.get(), status) != 0) {
    Status failed = *status;
    SecAbort(&ignored);
    *status = failed;
    return -1;
  }
  return SecCommit(path, section, status);
}

}  // namespace

int ListAddToKey(const char* path, const char* section, const char* key, const char* item,
                 Status* status) {
  return EditKeyList(
      path, section, key, true,
      [item](char* list, Status* st) { return ListAddItem(list, item, st); }, status);
}

int ListRemoveFromKey(const char* path, const char* section, const char* key,
                      const char* item, Status* status) {
  return EditKeyList(
      path, section, key, false,
      [item](char* list, Status* st) { return ListRemoveItem(list, item, st); }, status);
}

int ListAddInSection(const char* path, const char* section, const char* key,
                     const char* item, Status* status) {
  return EditSectionList(
      path, section, key, true,
      [item](char* list, Status* st) { return ListAddItem(list, item, st); }, status);
}

int ListRemoveInSection(const char* path, const char* section, const char* key,
                        const char* item, Status* status) {
  return EditSectionList(
      path, section, key, false,
      [item](char* list, Status* st) { return ListRemoveItem(list, item, st); }, status);
}
