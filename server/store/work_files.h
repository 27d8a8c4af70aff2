// The store's working files outside its own folder, and what a crash leaves
// of them.
//
// The working copies live in the temporary folder ($TMP when it exists),
// which other servers and programs may share. So that an earlier run's
// leftovers can be removed without touching anyone else's files, the store
// lists every working copy it makes in the public folder (QLTSWORK.LST, one
// path a line) before the file exists, and empties the list when it stops.
// A start finds in the list what a crashed run left: each listed working
// copy, its section rewrite file (NAME.$S$) and the commit staging files
// beside the stored files are removed, one event line each.
#ifndef SERVER_STORE_WORK_FILES_H_
#define SERVER_STORE_WORK_FILES_H_

#include <string>
#include <vector>

#include "platform/env.h"

// The list's path in the public folder pub (ending with '/').
std::string WorkListPath(const std::string& pub);
// Adds a path to the list, in one write. 0 or the system's error.
platform::OsError WorkListAdd(const std::string& pub, const std::string& path);
// The listed paths: whole lines only (a line cut by a crash is not one) and
// only names that the store makes (prefix "qlts"), so a damaged or foreign
// list never names anyone else's file.
std::vector<std::string> WorkListRead(const std::string& pub);
// Replaces the list with paths; an empty list is removed. 0 or the error.
platform::OsError WorkListWrite(const std::string& pub, const std::vector<std::string>& paths);
// Takes paths off the list. 0 or the error.
platform::OsError WorkListRemove(const std::string& pub, const std::vector<std::string>& paths);
inline platform::OsError WorkListRemove(const std::string& pub, const std::string& path) {
  return WorkListRemove(pub, std::vector<std::string>{path});
}

// Removes what an earlier run left: every listed file with its rewrite file,
// and the staging file of each stored file in stored (e.g. ZIRURE/QDBDSC.$S$).
// One event line per file removed; files that cannot be removed stay listed.
void RemoveLeftoverWorkFiles(const std::string& pub, const std::vector<std::string>& stored);

#endif  // SERVER_STORE_WORK_FILES_H_
