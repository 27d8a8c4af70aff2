// The section-file engine, writing side: setting and deleting keys, deleting
// sections, the section rewrite, and the edits of colon lists.
//
// A file is never written in place. Its new content goes to the temporary
// file beside it (its path followed by ".$S$"), which is renamed over the old
// file in one step once complete and closed; until then the old file is
// intact, and every failure removes the temporary file. Updating a file that
// does not exist, or deleting a key or section that does not exist, succeeds
// without touching the disk.
//
// Section rewrite, per thread:
//
//   state   holds                                          enters by        leaves by
//   closed  nothing                                        start, SecCommit, SecBegin
//                                                          SecAbort, failed
//                                                          SecBegin
//   open    SectionMutex; the "$S$" file with every line   SecBegin         SecCommit or
//           before the section; the old file positioned                     SecAbort (both
//           after the old header line (or none); the                        release the
//           section's header line in the cache                              mutex)
//
// Inside an open rewrite only header-line keys of the rewritten section are
// set (SecPutHeld, SecPutShortHeld) and read (SecGetStrHeld); they change the
// cached header line, and SecCommit writes it. While a rewrite is open, any
// other thread that touches a section file waits on SectionMutex.
#ifndef SERVER_ENGINE_SECTION_UPDATE_H_
#define SERVER_ENGINE_SECTION_UPDATE_H_

#include <cstddef>
#include <cstdint>

#include "server/core/status.h"

constexpr size_t kListValueSize = 65510;  // buffer of a list edited in place

// key null: deletes the first section of that name and its key lines.
// value null or "": deletes the first key line of key in the section, or the
// entry of the cached header line.
// Otherwise sets key: in the cached header line when the cache holds the
// section and key does not start with "@" (inside an open rewrite only the
// cache changes; outside one the change is written at once through a rewrite
// of the section), else as a key line (replacing the first one of the
// section, or added before the next section, or at the end of the file with
// the section header when there is none).
// Failures: 0x901F (no "$S$" file, or the file is the one under this
// thread's open rewrite), 0x901E (disk full), 0x9022 (write), 0x901D (close),
// 0x9020 (read), 0x9021 (rename; the old file stays), 0x9017 (the file exists
// but cannot be read), 0x9002 (the header line would outgrow its buffer),
// 0x9001, 0x900D, the wait's status.
int SecPut(const char* path, const char* section, const char* key, const char* value,
           Status* status);
// The same without taking SectionMutex: inside an open rewrite.
int SecPutHeld(const char* path, const char* section, const char* key, const char* value,
               Status* status);
// Sets key to value as decimal text; -1 deletes the key. Inside a rewrite.
int SecPutShortHeld(const char* path, const char* section, const char* key, int16_t value,
                    Status* status);

// Opens a rewrite of section and returns holding SectionMutex. The cache then
// holds the section's header line ("[section]" when the file or section does
// not exist yet). Failures (nothing held, no "$S$" file left): the wait's
// status, 0x900D, 0x901F (also when a rewrite is already open on this
// thread), 0x9017, 0x9020, 0x901E, 0x9022, 0x9002 (header line longer than
// the cache).
int SecBegin(const char* path, const char* section, Status* status);
// Writes the file: everything before the section, the cached header line,
// then the rest of the old file; a missing section is added at the end.
// Commits the rewrite this thread opened (path and section name it again).
// Always releases SectionMutex. Failures leave the old file intact: 0x901E,
// 0x9022, 0x9020, 0x901D, 0x9021, 0x9010; 0x901F when no rewrite is open.
int SecCommit(const char* path, const char* section, Status* status);
// Ends the open rewrite without touching the file, removes the "$S$" file and
// releases SectionMutex. The edits made in the cache are dropped: the next
// read loads the section again. No rewrite open: 0. Failure: 0x9010.
int SecAbort(Status* status);

#endif  // SERVER_ENGINE_SECTION_UPDATE_H_
