// Whole-file operations of the section-file engine: appending a block to a
// file and copying a file with every byte complemented (the stored form of
// the definition files). Both are binary (bytes pass unchanged, no line-end
// translation) and run under SectionMutex for their whole run, so they never
// overlap a section read or rewrite. A cached section of the changed file is
// read again by every thread before it is used next.
#ifndef SERVER_ENGINE_FILE_OPS_H_
#define SERVER_ENGINE_FILE_OPS_H_

#include <cstddef>

#include "server/core/status.h"

// Appends length bytes of block to path, creating it when missing (a length
// of 0 only creates it). Failures: the wait's status, 0x901F (cannot open),
// 0x901E (disk full), 0x9022 (write), 0x901D (close), 0x9010 (release).
int FileAppend(const char* path, const void* block, size_t length, Status* status);

// Writes target (created or truncated) as the bitwise complement of source;
// a source that cannot be opened counts as empty. The copy is its own
// inverse. Failures: the wait's status, 0x9004 (target not created), 0x9005
// (source read), 0x9006 (target write), 0x9016 (disk full), 0x9003 (target
// close), 0x9010 (release). A target left by a failure is the caller's to
// remove.
int FileCopyComplemented(const char* source, const char* target, Status* status);

#endif  // SERVER_ENGINE_FILE_OPS_H_
