// Where the sections of a section file start, so that a read goes straight
// to its section instead of scanning the file from its first line.
//
// For each file the engine has read, one index of its possible header lines:
// the disk offset of every line that starts with "[" and has a "]" further
// on, kept under a hash of the text between the "[" and the first "]". Those
// are exactly the lines that can head a section whose name has no "]" in it,
// under either of the engine's header matches ("[name]" followed by the line
// end or two tabs, or "[name]" followed by anything). Only offsets and hashes
// are kept, 16 bytes per line, and only for the few files last read.
//
// An index is built in one pass over the raw bytes the first time its file
// is read, and serves as long as the file is the same: the engine's change
// count of the path (FileGeneration) has not moved and the open file has the
// identity the index was built from (platform::FileIdentity: a file replaced
// by a rename, or written in place by another process, is another file).
// Anything else drops it and the next read builds it again.
//
// Thread safety: the indexes are shared by every session and guarded by
// SectionMutex, which every read of a section file holds. A small lock of
// their own keeps a ...Held call made outside that contract from corrupting
// them, as it does for the change counts.
#ifndef SERVER_IFM_SECTION_INDEX_H_
#define SERVER_IFM_SECTION_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

// Fills offsets, in file order, with the disk offset of every line of path
// that may be the header line of section; every line that is one is among
// them, and the caller tells which are. generation is the path's change
// count and identity that of the file the caller has open; an index built
// for anything else is built again from a fresh open of path. false when the
// index cannot answer, and the caller scans the file from its start: a name
// holding "]", a file that changed while it was indexed, a failed read.
// REQUIRES: SectionMutex held.
bool SectionOffsetsHeld(const std::string& path, uint64_t generation,
                        const platform::FileIdentity& identity, std::string_view section,
                        std::vector<uint64_t>* offsets);

// Drops the index of path (its file has changed).
void ForgetSectionIndex(const std::string& path);
// Drops every index (the service stops).
void ForgetSectionIndexes();

#endif  // SERVER_IFM_SECTION_INDEX_H_
