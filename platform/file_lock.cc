/*
 * Takes and gives up flock locks on a descriptor held in fd_, and gathers small POSIX helpers for
 * folders, environment variables, temporary names, new files and the program's own folder. Lock
 * and TryLock each begin with Unlock, so one FileLock holds at most one lock, and Unlock both
 * releases and closes.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <vector>

namespace platform {

OsError FileLock::Lock(const std::string& path, bool exclusive) {
  Unlock();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A file the caller may only read is opened read-only instead, which flock still accepts.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // A signal interrupting the wait gives EINTR and the wait resumes; any other error closes the
  // descriptor and is returned.
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return e;
    }
  }
  fd_ = fd;
  return 0;
}

bool FileLock::TryLock(const std::string& path, OsError* error) {
  Unlock();
  if (error) *error = 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another holder has the lock and leaves *error at 0, so a busy lock can be
    // told from a failed one.
    if (error && errno != EWOULDBLOCK) *error = errno;
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileLock::Unlock() {
  // Without a lock fd_ is below 0, so a second Unlock does nothing.
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

OsError CreateDirs(const std::string& path, int mode) {
  // Each prefix ending before a '/', then the whole path, is made in turn: "a/b/c" makes "a",
  // "a/b", "a/b/c". The empty and root prefixes of an absolute path are skipped.
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty() && cur != "/") {
        if (::mkdir(cur.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
          return errno;
      }
    }
    if (i < path.size()) cur.push_back(path[i]);
  }
  struct stat st;
  // EEXIST was accepted for any kind of file, so this stat confirms a folder: an existing plain
  // file at path yields ENOTDIR.
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

OsError CheckDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

OsError CheckWritableDirectory(const std::string& path) {
  OsError e = CheckDirectory(path);
  if (e != 0) return e;
  return ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

OsError MakePrivateDir(const std::string& path) {
  OsError e = CreateDirs(path, 0700);
  if (e != 0) return e;
  // Masking with 07700 keeps the owner and special bits and drops group and other: 0755 becomes
  // 0700.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  // A folder made beforehand by someone else's hand (mkdir -p, an
  // installer) is tightened too, but only when it is ours to change.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
      ::chmod(path.c_str(), st.st_mode & 07700) != 0)
    return errno;
  return 0;
}

std::string GetEnvVar(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = GetEnvVar("HOME");
  if (!home.empty()) return home;
  // An empty or unset HOME falls back to the real user's password entry, then to "/".
  struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

std::string MakeTempName(const std::string& fallback_dir, const char* prefix) {
  std::string dir = GetEnvVar("TMP");
  struct stat st;
  // TMP is used only when it names an existing folder.
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = fallback_dir;
  if (dir.empty()) return std::string();
  if (dir.back() != '/') dir.push_back('/');
  std::string templ = dir + prefix + "XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkstemp replaces the X's and creates the file, so the name returned already exists as an empty
  // file, closed but left in place.
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return std::string(buf.data());
}

std::string NewTempName(const std::string& fallback_dir, const char* prefix) {
  std::string dir = GetEnvVar("TMP");
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = fallback_dir;
  if (dir.empty()) return std::string();
  if (dir.back() != '/') dir.push_back('/');
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937 rng(rd());
  // Nothing is created here: the first of up to 100 six-letter names that access reports missing
  // is returned, else an empty string.
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = dir + prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[rng() % (sizeof kLetters - 1)];
    if (::access(name.c_str(), F_OK) != 0 && errno == ENOENT) return name;
  }
  return std::string();
}

OsError CreateNewFile(const std::string& path) {
  // O_EXCL fails with EEXIST on an existing path, so a zero result means this call created the
  // file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so only the n bytes it reports are used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return DirName(path);
}

}  // namespace platform
