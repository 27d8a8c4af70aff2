// Reading side of the section-file engine. Sections: SectionMutex and file
// change counts; the line cursor; finding a section; the section cache
// (SecLoad); key reads; colon lists.
#include "server/engine/section_file.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/env.h"
#include "platform/sjis.h"
#include "platform/text_file.h"
#include "server/engine/section_index.h"

namespace {

MutexHandle g_section_mutex = nullptr;

// Change counts per path. Guarded by their own small lock as well as by
// SectionMutex, so that a ...Held call made outside its contract cannot race.
std::mutex g_generation_mu;
std::unordered_map<std::string, uint64_t> g_generations;
uint64_t g_last_generation = 0;

constexpr size_t kListBufferSize = 65510;

}  // namespace

// ---- SectionMutex and file change counts ----------------------------------

int SectionMutexCreate(Status* status) {
  *status = 0;
  if (MutexCreate(&g_section_mutex) != 0) {
    g_section_mutex = nullptr;
    *status = kStatusMutexCreate;
    return -1;
  }
  return 0;
}

int SectionMutexClose(Status* status) {
  *status = 0;
  if (MutexClose(g_section_mutex) != 0) {
    *status = kStatusMutexClose;
    return -1;
  }
  g_section_mutex = nullptr;
  ForgetSectionIndexes();
  return 0;
}

MutexHandle SectionMutexHandle() { return g_section_mutex; }

int ReleaseSectionMutex(int result, Status* status) {
  if (MutexRelease(g_section_mutex) != 0) {
    *status = kStatusMutexRelease;
    return -1;
  }
  return result;
}

uint64_t FileGeneration(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_generation_mu);
  auto it = g_generations.find(path);
  return it == g_generations.end() ? 0 : it->second;
}

uint64_t NoteFileChanged(const std::string& path) {
  uint64_t g;
  {
    std::lock_guard<std::mutex> lock(g_generation_mu);
    g = ++g_last_generation;
    g_generations[path] = g;
  }
  ForgetSectionIndex(path);
  return g;
}

// ---- Line cursor ----------------------------------------------------------

int LineCursor::Next(Status* status) {
  size_t len = 0;
  int r = reader_->ReadLine(buffer_, kLineBufferSize, &len);
  if (r < 0) {
    *status = kStatusReadError;
    size_ = 0;
    return -1;
  }
  size_ = len;
  if (r == 0) return 0;
  starts_line_ = next_starts_line_;
  next_starts_line_ = ends_line();
  return 1;
}

bool LineCursor::IsHeaderLine(std::string_view bare) const {
  if (!LineBeginsWith(bare)) return false;
  std::string_view rest = piece().substr(bare.size());
  // An unended last line "[name]" is the bare header too.
  if (rest == "\n" || (rest.empty() && whole_line())) return true;
  return rest.substr(0, 2) == "\t\t";
}

int LineCursor::Seek(uint64_t offset, Status* status) {
  size_ = 0;
  starts_line_ = next_starts_line_ = true;
  if (reader_->Seek(offset) != 0) {
    *status = kStatusReadError;
    return -1;
  }
  return 0;
}

std::string BareHeader(const char* section) {
  std::string h;
  h.reserve(std::strlen(section) + 2);
  h += '[';
  h += section;
  h += ']';
  return h;
}

// ---- Finding a section ----------------------------------------------------

namespace {

// Leaves lines on the first line of the open file that is_header accepts:
// the line a scan from the file's start stops at. The index of the file's
// possible header lines leads to it without that scan; where it cannot
// answer (see section_index.h), the scan runs. 1 found, 0 not in the file,
// -1 with 0x9020.
template <typename IsHeader>
int FindHeaderHeld(const char* path, const char* section, platform::TextReader* reader,
                   LineCursor* lines, IsHeader is_header, Status* status) {
  int r = VisitSectionOffsetsHeld(
      path, FileGeneration(path), *reader, section,
      [&](uint64_t at) {
        if (lines->Seek(at, status) != 0) return -1;
        int n = lines->Next(status);
        if (n < 0) return -1;
        return n > 0 && is_header(*lines) ? 1 : 0;
      },
      status);
  if (r != kNoSectionIndex) return r;
  for (;;) {
    r = lines->Next(status);
    if (r <= 0) return r;
    if (is_header(*lines)) return 1;
  }
}

}  // namespace

// ---- Section cache --------------------------------------------------------

bool CacheHolds(const IfmThreadContext* ctx, const char* path, const char* section) {
  return ctx->CachePath[0] != '\0' && std::strcmp(ctx->CachePath, path) == 0 &&
         std::strcmp(ctx->CacheSection, section) == 0;
}

namespace {

void FillCache(IfmThreadContext* ctx, const char* path, const char* section,
               std::string_view text, uint64_t generation) {
  std::memcpy(ctx->CachePath, path, std::strlen(path) + 1);
  std::memcpy(ctx->CacheSection, section, std::strlen(section) + 1);
  std::memcpy(ctx->CacheText, text.data(), text.size());
  ctx->CacheText[text.size()] = '\0';
  ctx->CacheGeneration = generation;
}

}  // namespace

int LoadSectionHeld(IfmThreadContext* ctx, const char* path, const char* section,
                    Status* status) {
  *status = 0;
  if (std::strlen(path) >= kCachePathSize || std::strlen(section) >= kCacheSectionSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  const uint64_t generation = FileGeneration(path);
  const std::string bare = BareHeader(section);
  platform::TextReader reader;
  platform::OsError e = reader.Open(path);
  if (e != 0) {
    if (!platform::IsNotFound(e)) {
      *status = kStatusOpenForRead;
      return -1;
    }
    FillCache(ctx, path, section, bare, generation);
    return 0;
  }
  LineCursor lines(&reader, ctx->LineBuffer);
  // The header's name may be followed by anything here, not only by the
  // line end or two tabs.
  int found = FindHeaderHeld(
      path, section, &reader, &lines,
      [&](const LineCursor& l) { return l.LineBeginsWith(bare); }, status);
  if (found < 0) return -1;
  if (found == 0) {
    FillCache(ctx, path, section, bare, generation);
    return 0;
  }
  // A header line cut to the buffer would lose entries on the next rewrite;
  // refuse it instead.
  if (!lines.whole_line()) {
    *status = kStatusListTooLong;
    return -1;
  }
  FillCache(ctx, path, section, lines.text(), generation);
  return 0;
}

int SecLoad(const char* path, const char* section, Status* status) {
  *status = 0;
  if (path == nullptr || section == nullptr) {
    *status = kStatusOpenForRead;
    return -1;
  }
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  IfmThreadContext* ctx = nullptr;
  int result = GetThreadContext(&ctx, status);
  if (result == 0 && ctx->RewriteTemp != nullptr && !CacheHolds(ctx, path, section)) {
    // The cache carries the open rewrite's header line, which its commit
    // writes; loading another section into it would corrupt that rewrite.
    *status = kStatusCreateTemp;
    result = -1;
  }
  if (result == 0) {
    // During this thread's own open rewrite the cache carries its edits and
    // is current by construction.
    bool current = CacheHolds(ctx, path, section) &&
                   (ctx->RewriteTemp != nullptr ||
                    ctx->CacheGeneration == FileGeneration(path));
    if (!current) result = LoadSectionHeld(ctx, path, section, status);
  }
  return ReleaseSectionMutex(result, status);
}

// ---- Key reads ------------------------------------------------------------

namespace {

// Finds key; *value points into the cache or the LineBuffer. 0 found, 1 not
// found (0x9017, 0x9018, 0x9019), -1 error.
int ReadKeyHeld(IfmThreadContext* ctx, const char* path, const char* section,
                const char* key, std::string_view* value, Status* status) {
  if (CacheHolds(ctx, path, section) && key[0] != '@') {
    if (ctx->RewriteTemp == nullptr && ctx->CacheGeneration != FileGeneration(path)) {
      if (LoadSectionHeld(ctx, path, section, status) != 0) return -1;
    }
    std::string pattern = "\t\t";
    pattern += key;
    pattern += '=';
    std::string_view text(ctx->CacheText);
    size_t at = text.find(pattern);
    if (at == std::string_view::npos) {
      *status = kStatusKeyNotFound;
      return 1;
    }
    std::string_view rest = text.substr(at + pattern.size());
    *value = rest.substr(0, rest.find("\t\t"));
    return 0;
  }

  platform::TextReader reader;
  if (reader.Open(path) != 0) {
    *status = kStatusOpenForRead;
    return 1;
  }
  LineCursor lines(&reader, ctx->LineBuffer);
  const std::string bare = BareHeader(section);
  int found = FindHeaderHeld(
      path, section, &reader, &lines,
      [&](const LineCursor& l) { return l.IsHeaderLine(bare); }, status);
  if (found < 0) return -1;
  if (found == 0) {
    *status = kStatusSectionNotFound;
    return 1;
  }
  std::string pattern = key;
  pattern += '=';
  for (;;) {
    int r = lines.Next(status);
    if (r < 0) return -1;
    if (r == 0 || lines.LineBeginsWith("[")) {
      *status = kStatusKeyNotFound;
      return 1;
    }
    if (lines.LineBeginsWith(pattern)) {
      if (!lines.whole_line()) {
        *status = kStatusListTooLong;  // longer than any buffer it could go to
        return -1;
      }
      *value = lines.text().substr(pattern.size());
      return 0;
    }
  }
}

bool CheckKeyArgs(const char* path, const char* section, const char* key,
                  Status* status) {
  if (path == nullptr) {
    *status = kStatusOpenForRead;
  } else if (section == nullptr) {
    *status = kStatusSectionNotFound;
  } else if (key == nullptr) {
    *status = kStatusKeyNotFound;
  } else {
    return true;
  }
  return false;
}

int GetStrHeld(const char* path, const char* section, const char* key, char* value,
               size_t size, Status* status) {
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  std::string_view found;
  if (ReadKeyHeld(ctx, path, section, key, &found, status) != 0) return -1;
  if (found.size() >= size) {
    *status = kStatusListTooLong;
    return -1;
  }
  std::memcpy(value, found.data(), found.size());
  value[found.size()] = '\0';
  return 0;
}

// The runtime's atoi: blanks, a sign, digits; saturates at the int range.
int ParseDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{INT_MAX} + 1) v = int64_t{INT_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

int SecGetStrHeld(const char* path, const char* section, const char* key, char* value,
                  size_t size, Status* status) {
  *status = 0;
  if (value != nullptr && size > 0) std::memset(value, 0, size);
  if (!CheckKeyArgs(path, section, key, status)) return -1;
  if (value == nullptr) size = 0;
  int r = GetStrHeld(path, section, key, value, size, status);
  if (r != 0 && size > 0) std::memset(value, 0, size);
  return r;
}

int SecGetStr(const char* path, const char* section, const char* key, char* value,
              size_t size, Status* status) {
  *status = 0;
  if (value != nullptr && size > 0) std::memset(value, 0, size);
  if (!CheckKeyArgs(path, section, key, status)) return -1;
  if (value == nullptr) size = 0;
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  int r = GetStrHeld(path, section, key, value, size, status);
  r = ReleaseSectionMutex(r, status);
  if (r != 0 && size > 0) std::memset(value, 0, size);
  return r;
}

int SecGetShort(const char* path, const char* section, const char* key, int16_t* value,
                Status* status) {
  *status = 0;
  if (!CheckKeyArgs(path, section, key, status)) return -1;
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  IfmThreadContext* ctx = nullptr;
  int r = GetThreadContext(&ctx, status);
  int16_t parsed = 0;
  if (r == 0) {
    std::string_view found;
    r = ReadKeyHeld(ctx, path, section, key, &found, status) == 0 ? 0 : -1;
    if (r == 0) parsed = static_cast<int16_t>(ParseDecimal(found));
  }
  r = ReleaseSectionMutex(r, status);
  if (r == 0) *value = parsed;
  return r;
}

// ---- Colon lists ----------------------------------------------------------

namespace {

// Calls fn(item) for every item of list, stopping when fn returns false.
template <typename Fn>
void ForEachItem(const char* list, Fn fn) {
  if (list == nullptr) return;
  const char* p = platform::SjisFindChar(list, ':');  // the leading colon
  if (p == nullptr) return;
  ++p;
  for (;;) {
    const char* colon = platform::SjisFindChar(p, ':');
    if (colon == nullptr) return;
    if (!fn(std::string_view(p, static_cast<size_t>(colon - p)))) return;
    p = colon + 1;
  }
}

// The first '.' of s[0..n) at a character boundary, or npos.
size_t FindDot(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (platform::IsSjisLeadByte(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    if (s[i] == '.') return i;
  }
  return std::string_view::npos;
}

// Grows a zero-filled array of fixed-width items by step items; on failure
// the array stays as it was and the status is 0x9001.
template <typename T>
bool GrowItems(IfmBlock<T>* items, size_t width, size_t* capacity, size_t step,
               Status* status) {
  size_t grown = *capacity + step;
  void* p = IfmRealloc(__FILE__, __LINE__, items->get(), width * *capacity, width * grown);
  if (p == nullptr) {
    *status = kStatusIfmNoMemory;
    return false;
  }
  items->release();
  items->reset(static_cast<T*>(p));
  *capacity = grown;
  return true;
}

}  // namespace

int ListParse(size_t width, int step, const char* list, ParsedList* out, Status* status) {
  *status = 0;
  out->count = 0;
  out->width = width;
  out->items.reset();
  if (step < 1) step = 1;
  size_t capacity = static_cast<size_t>(step);
  IfmBlock<char> items(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, width * capacity)));
  if (!items) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  size_t count = 0;
  ForEachItem(list, [&](std::string_view item) {
    if (item.size() >= width) {
      *status = kStatusListTooLong;
      return false;
    }
    if (count == capacity &&
        !GrowItems(&items, width, &capacity, static_cast<size_t>(step), status)) {
      return false;
    }
    item.copy(items.get() + count * width, item.size());
    ++count;
    return true;
  });
  if (*status != 0) return -1;
  if (count > 0) {
    out->count = static_cast<int>(count);
    out->items = std::move(items);
  }
  return 0;
}

int ListParseQualified(const char* list, QualifiedList* out, Status* status) {
  *status = 0;
  out->count = 0;
  out->items.reset();
  constexpr size_t kStep = 10;
  size_t capacity = kStep;
  IfmBlock<QualifiedName> items(static_cast<QualifiedName*>(
      IfmAlloc(__FILE__, __LINE__, sizeof(QualifiedName) * capacity)));
  if (!items) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  size_t count = 0;
  ForEachItem(list, [&](std::string_view item) {
    std::string_view qualifier, name = item;
    size_t first = FindDot(item, 0);
    if (first != std::string_view::npos) {
      size_t second = FindDot(item, first + 1);
      size_t cut = second != std::string_view::npos ? second : first;
      qualifier = item.substr(0, cut);
      name = item.substr(cut + 1);
    }
    if (qualifier.size() >= sizeof(QualifiedName::qualifier) ||
        name.size() >= sizeof(QualifiedName::name)) {
      *status = kStatusListTooLong;
      return false;
    }
    if (count == capacity &&
        !GrowItems(&items, sizeof(QualifiedName), &capacity, kStep, status)) {
      return false;
    }
    QualifiedName& rec = items.get()[count];
    // A name without a qualifier leaves an empty view with no data at all;
    // copy() is defined for it where memcpy from null is not.
    qualifier.copy(rec.qualifier, qualifier.size());
    name.copy(rec.name, name.size());
    ++count;
    return true;
  });
  if (*status != 0) return -1;
  if (count > 0) {
    out->count = static_cast<int>(count);
    out->items = std::move(items);
  }
  return 0;
}

int ListCountOthers(const char* path, const char* section, const char* key,
                    const char* item, int* count, Status* status) {
  *status = 0;
  *count = 0;
  IfmBlock<char> buffer(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListBufferSize)));
  if (!buffer) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  if (SecGetStr(path, section, key, buffer.get(), kListBufferSize, status) != 0) {
    // Absence is an empty list; anything else is a real failure.
    bool absent = *status == kStatusOpenForRead || *status == kStatusSectionNotFound ||
                  *status == kStatusKeyNotFound;
    return absent ? 0 : -1;
  }
  std::string_view wanted = item != nullptr ? item : "";
  int n = 0;
  ForEachItem(buffer.get(), [&](std::string_view it) {
    if (it != wanted) ++n;
    return n < static_cast<int>(kListBufferSize);
  });
  *count = n;
  return 0;
}
