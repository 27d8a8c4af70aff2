// The section-file engine, reading side: the syntax of the definition text
// files, SectionMutex, the per-thread section cache, key reads, colon lists.
//
// Sections of this header: SectionMutex; reading keys; colon lists; engine
// internals shared with section_update.cc and file_ops.cc.
//
// File syntax (text mode: LF in memory, CR LF on disk). A section starts with
// its header line, either the bare "[name]" or the one-line form
// "[name]\t\tkey=value\t\tkey=value...". Key lines "key=value" follow up to the
// next line that starts with "[". Keys starting with "@" are always key lines;
// all others live in the header line and are read through the cache of the
// section that SecLoad or SecBegin put there. Names and keys match byte for
// byte, case-sensitive.
//
// Every operation returns 0 on success or -1 and writes a status from
// server/core/status.h through its last argument (0 first).
//
// Lock order: lock-table mutex -> SectionMutex -> ServerMutex (event lines
// only; nobody holding ServerMutex waits for SectionMutex). Functions named
// ...Held expect the caller to hold SectionMutex (an open rewrite holds it);
// the others take and release it themselves. A failed release turns any
// outcome into -1 with 0x9010.
//
// What SectionMutex guards, and what each session keeps to itself:
//
//   state                          owner          guarded by
//   the definition files           all sessions   SectionMutex
//   file change counts             all sessions   SectionMutex (and a lock of
//                                                 their own)
//   section offsets per file       all sessions   SectionMutex (and a lock of
//   (section_index.h)                             their own)
//   section cache, LineBuffer,     one session    nothing: never shared
//   an open rewrite's files
//
// Reads find their section through the offsets of the file's header lines
// instead of scanning it from its start, and give exactly what that scan
// gives. The offsets serve while the file is the one they were taken from
// (its change count and identity); any change drops them.
#ifndef SERVER_ENGINE_SECTION_FILE_H_
#define SERVER_ENGINE_SECTION_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "server/core/status.h"
#include "server/core/sync.h"
#include "server/engine/ifm_heap.h"
#include "server/engine/thread_context.h"

namespace platform {
class TextReader;
}

// ---- SectionMutex ---------------------------------------------------------

// Created when the service starts, closed when it stops, while no session
// thread runs. Failures: 0x900E, 0x900F.
int SectionMutexCreate(Status* status);
int SectionMutexClose(Status* status);

// ---- Reading keys ---------------------------------------------------------

// Makes the thread's section cache hold the section's header line. A missing
// file or section caches the bare header "[section]" (an empty section). A
// section already cached is not read again unless its file has been replaced
// since. Failures: the wait's status, 0x900D, 0x9017 (file exists but cannot
// be read), 0x9020 (read error), 0x9002 (path, name or header line longer
// than the cache holds); the cache is unchanged on failure.
int SecLoad(const char* path, const char* section, Status* status);

// Reads the value of key in section into value, a buffer of size bytes that
// is zero-filled first. Header-line keys of the cached section come from the
// cache; everything else from the file. A value that does not fit together
// with its terminator is refused with 0x9002 rather than cut, so that a cut
// value can never be written back. Failures leave the buffer zero-filled:
// 0x9017 (no file), 0x9018 (no section), 0x9019 (no key), 0x9020, 0x9002,
// 0x900D, the wait's status.
int SecGetStr(const char* path, const char* section, const char* key, char* value,
              size_t size, Status* status);
// The same inside an open rewrite (the caller holds SectionMutex).
int SecGetStrHeld(const char* path, const char* section, const char* key, char* value,
                  size_t size, Status* status);
// Reads the key as decimal text (leading blanks and a sign accepted, stops at
// the first non-digit, no digits give 0) truncated to 16 bits. *value is
// written only on success. Failures as SecGetStr.
int SecGetShort(const char* path, const char* section, const char* key, int16_t* value,
                Status* status);

// ---- Colon lists ----------------------------------------------------------
//
// ":a:b:c:" holds the items a, b and c; the empty list is "". ":" and "." are
// searched Shift-JIS aware.

// Items of a list in slots of a fixed width, each zero-terminated.
struct ParsedList {
  int count = 0;
  size_t width = 0;
  IfmBlock<char> items;  // count * width bytes; null when count is 0
  const char* item(int i) const { return items.get() + static_cast<size_t>(i) * width; }
};

// One qualifier/name record: "q1.q2.name" gives qualifier "q1.q2", name
// "name"; "q.name" gives "q", "name"; "name" gives "", "name".
struct QualifiedName {
  int32_t reserved;  // always 0
  char qualifier[162];
  char name[70];
};
static_assert(sizeof(QualifiedName) == 236);
static_assert(offsetof(QualifiedName, qualifier) == 4);
static_assert(offsetof(QualifiedName, name) == 166);

struct QualifiedList {
  int count = 0;
  IfmBlock<QualifiedName> items;  // null when count is 0
};

// Splits list into slots of width bytes, growing by step slots at a time.
// An item that does not fit its slot with a terminator is refused with 0x9002
// (nothing is returned); 0x9001 when memory runs out.
int ListParse(size_t width, int step, const char* list, ParsedList* out, Status* status);
// Splits list into qualifier/name records. Parts too long for their field:
// 0x9002; no memory: 0x9001.
int ListParseQualified(const char* list, QualifiedList* out, Status* status);
// Counts the items of key's list that differ from item. A missing file,
// section or key counts 0 and succeeds (the status tells which was missing);
// other read failures fail with their status.
int ListCountOthers(const char* path, const char* section, const char* key,
                    const char* item, int* count, Status* status);

// ---- Engine internals (section_update.cc, file_ops.cc, thread_context.cc) -

// The handle for MutexWait/MutexRelease; null before SectionMutexCreate.
MutexHandle SectionMutexHandle();
// Releases SectionMutex after an operation that ended with result: a failed
// release makes it -1 with 0x9010.
int ReleaseSectionMutex(int result, Status* status);

// Every replacement of a file by the engine, every append and every
// complemented copy onto it counts one change. A cache records the count it
// was filled at and is read again when the count has moved.
uint64_t FileGeneration(const std::string& path);
// Counts one change of path and returns the new count.
uint64_t NoteFileChanged(const std::string& path);

// True when the thread's cache holds section of path.
bool CacheHolds(const IfmThreadContext* ctx, const char* path, const char* section);
// Fills the cache from the file as SecLoad does, without the mutex and
// without looking at what the cache holds.
int LoadSectionHeld(IfmThreadContext* ctx, const char* path, const char* section,
                    Status* status);

// Reads a section file piece by piece into the thread's LineBuffer: a whole
// line of up to kLineBufferSize - 1 characters, or a part of a longer one.
// Only a piece that starts a line can be a header or key line; the rest of a
// long line shares the fate of its start.
class LineCursor {
 public:
  LineCursor(platform::TextReader* reader, char* buffer)
      : reader_(reader), buffer_(buffer) {}
  // 1 with a piece, 0 at the end of the file, -1 with 0x9020 on a read error.
  int Next(Status* status);
  const char* data() const { return buffer_; }
  size_t size() const { return size_; }
  std::string_view piece() const { return {buffer_, size_}; }
  bool starts_line() const { return starts_line_; }
  // The piece ends in LF.
  bool ends_line() const { return size_ > 0 && buffer_[size_ - 1] == '\n'; }
  // The piece is a whole line: it ends in LF or is the file's unended last line.
  bool whole_line() const {
    return starts_line_ && (ends_line() || size_ < kLineBufferSize - 1);
  }
  // The piece without its LF.
  std::string_view text() const { return {buffer_, ends_line() ? size_ - 1 : size_}; }
  // The piece starts a line that begins with prefix.
  bool LineBeginsWith(std::string_view prefix) const {
    // Most lines differ in their first character: decide that without a call.
    return starts_line_ && size_ >= prefix.size() &&
           (prefix.empty() || buffer_[0] == prefix[0]) &&
           std::memcmp(buffer_, prefix.data(), prefix.size()) == 0;
  }
  // The piece is the header line of the section whose bare header is
  // bare_header ("[name]"): exactly "[name]", or "[name]\t\t..."
  bool IsHeaderLine(std::string_view bare_header) const;
  // Goes to the line that starts at offset on disk (0, or right after an
  // LF); the next piece is that line's first. -1 with 0x9020 on failure.
  int Seek(uint64_t offset, Status* status);

 private:
  platform::TextReader* reader_;
  char* buffer_;
  size_t size_ = 0;
  bool starts_line_ = true;
  bool next_starts_line_ = true;
};

// "[" + section + "]"
std::string BareHeader(const char* section);

#endif  // SERVER_ENGINE_SECTION_FILE_H_
