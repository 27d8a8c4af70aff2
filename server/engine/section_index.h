// Where the sections of a section file start, so that a read goes straight
// to its section instead of scanning the file from its first line.
//
// For each file the engine reads, an index of its possible header lines: the
// disk offset of every line that starts with "[" and has a "]" further on,
// kept under a hash of the text between the "[" and the first "]". Those are
// exactly the lines that can head a section whose name has no "]" in it,
// under either of the engine's header matches ("[name]" followed by the line
// end or two tabs, or "[name]" followed by anything). Only offsets and hashes
// are kept, 16 bytes per line, and only for the few files last read.
//
// The index grows as reads need it: a read looks among the lines indexed so
// far and, when its section is not among them, indexes the file further, in
// pieces twice as large each time, until it finds it or the file ends. Each
// byte is indexed once per version of the file; a read after a rewrite pays
// only for the part of the file in front of its section, as a scan would, but
// in raw bytes. The index serves as long as the file is the same: the
// engine's change count of the path (FileGeneration) has not moved and the
// open file has the identity the index was built from (platform::FileIdentity:
// a file replaced by a rename, or written in place by another process, is
// another file). Anything else drops it and the next read starts it again.
//
// Thread safety: the indexes are shared by every session and guarded by
// SectionMutex, which every read of a section file holds. A small lock of
// their own keeps a ...Held call made outside that contract from corrupting
// them, as it does for the change counts.
#ifndef SERVER_ENGINE_SECTION_INDEX_H_
#define SERVER_ENGINE_SECTION_INDEX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text_file.h"
#include "server/core/status.h"

// VisitSectionOffsetsHeld's answer when the index cannot help and the caller
// scans the file from its start: a section name holding "]", or a file whose
// identity cannot be had.
constexpr int kNoSectionIndex = 2;

// Calls visit(offset), in file order, for every line of the file open in
// reader that may be the header line of section, until visit returns
// something other than 0 (1: this is the header, -1: failed). Every line that
// is the header is visited; the caller tells which it is. generation is the
// path's change count. Returns visit's 1 or -1, 0 when the whole file has
// been looked at, -1 with 0x9020 when the file cannot be read, or
// kNoSectionIndex (nothing visited). Reads the file only through
// reader->ReadAt, so the lines of reader stay where visit leaves them.
// REQUIRES: SectionMutex held.
int VisitSectionOffsetsHeld(const std::string& path, uint64_t generation,
                            const platform::TextReader& reader, std::string_view section,
                            const std::function<int(uint64_t)>& visit, Status* status);

// Drops the index of path (its file has changed).
void ForgetSectionIndex(const std::string& path);
// Drops every index (the service stops).
void ForgetSectionIndexes();

#endif  // SERVER_ENGINE_SECTION_INDEX_H_
