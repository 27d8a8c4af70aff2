// Advisory whole-file locks across processes (flock), for the registry hive
// and the single-instance guard.
#ifndef PLATFORM_FILE_LOCK_H_
#define PLATFORM_FILE_LOCK_H_

#include <string>

#include "platform/env.h"

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating) path and takes the lock, waiting for other holders.
  // exclusive false takes a shared lock.
  OsError Lock(const std::string& path, bool exclusive);
  // Takes an exclusive lock only if nobody holds it; false when busy or
  // failed. *error (optional) is 0 when another holder has it, else the
  // reason the lock file could not be opened or locked. A lock file that
  // this call creates is private to its owner (0600).
  bool TryLock(const std::string& path, OsError* error = nullptr);
  void Unlock();
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Folder helpers.
// Like mkdir -p; folders it creates get mode (before the umask).
OsError CreateDirs(const std::string& path, int mode = 0755);
// 0 when path is an existing folder; else why not (ENOENT, ENOTDIR, EACCES...).
OsError CheckDirectory(const std::string& path);
// As CheckDirectory, and the caller may create files in it.
OsError CheckWritableDirectory(const std::string& path);
// Like CreateDirs with 0700, and an existing folder of the caller's that
// others may read or enter loses those rights: for folders that hold
// private records (the registry).
OsError MakePrivateDir(const std::string& path);
std::string GetEnvVar(const char* name);      // "" when unset
std::string HomeDir();

// A unique temporary file name with the given prefix, as tempnam makes it:
// in $TMP when that names an existing folder, else in fallback_dir. The file
// is created empty so that the name stays unique. "" when none was obtained.
std::string MakeTempName(const std::string& fallback_dir, const char* prefix);
// The same name as MakeTempName would make (prefix and six letters or
// digits, in the same folder), but not created and not in use right now, so
// that a caller can record it before the file exists. "" when there is no
// folder.
std::string NewTempName(const std::string& fallback_dir, const char* prefix);
// Creates path empty, only if no file of that name exists: 0, EEXIST when
// one does, or the system's error.
OsError CreateNewFile(const std::string& path);

// The folder of the running program, ending with '/'.
std::string ProgramDir();

}  // namespace platform

#endif  // PLATFORM_FILE_LOCK_H_
