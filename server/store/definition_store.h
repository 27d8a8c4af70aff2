// The definition store's files: the path table, the working copies made at
// service start and deleted at service stop.
//
// Stored files hold every byte complemented; the working copies are plain
// section text on which the running server works. The path table is written
// only by start and stop, while no session runs, and read by every thread.
#ifndef SERVER_STORE_DEFINITION_STORE_H_
#define SERVER_STORE_DEFINITION_STORE_H_

#include <cstddef>
#include <string>

#include "server/core/status.h"
#include "server/engine/store_paths.h"


// Service start: context slot, SectionMutex, lock table, path table, the
// removal of what an earlier run of this installation left behind
// (work_files.h), and working copies of both definition files. A start that
// fails undoes what it made, so the next start begins clean.
int StartDefinitionStore(Status* status);
// Why the last start failed, in words for an operator (English, with the
// status); "" when it did not fail.
std::string DefinitionStoreStartError();
// Service stop, while no session runs: removes the working copies and frees
// what start made. Changes that a stop discards are named first, one event
// line per object held exclusively; a kind whose last commit failed keeps
// its working copy beside the stored file (NAME(YYYYMMDD-HHMMSS).wrk, stored
// form) with an event line saying where.
int StopDefinitionStore(Status* status);
// A new plain working copy of a kind's stored file under a temporary name.
int MakeWorkingCopy(int kind, Status* status);

// ---- One object's edits ----------------------------------------------------
//
// An object is a data source, or a view named as the lock table names it
// (by its name alone: the view of that name in every data source). Its
// uncommitted edits are where the working copy differs from the stored file.

// Drops the object's uncommitted edits: it reads again as its last commit
// left it; other objects' edits stay. *discarded tells whether there were
// any. A failure (0x9020 reading, 0x901E disk full, 0x9022 writing) leaves
// the working copy as it was. Takes SectionMutex.
int StoreRollBackObject(DefinitionKind kind, const std::string& name, bool* discarded,
                        Status* status);
// Whether the object has uncommitted edits; false when the store is not
// running or the files cannot be read. Takes SectionMutex.
bool StoreHasUncommittedEdits(DefinitionKind kind, const std::string& name);

#endif  // SERVER_STORE_DEFINITION_STORE_H_
