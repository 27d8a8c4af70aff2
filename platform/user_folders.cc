/*
 * Finds the user's documents, temporary and current folders, and the free space of a file system,
 * from environment variables, the XDG user-dirs file, getcwd, stat and statvfs. DocumentsFolder
 * reads that file and passes its text to DocumentsFromUserDirs. FreeDiskBytes first climbs from
 * the given path to a folder that exists, then asks statvfs.
 */
#include "platform/user_folders.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/file_lock.h"

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text, "" when absent.
// Lines look like XDG_DOCUMENTS_DIR="$HOME/Documents"; only "$HOME/" or an
// absolute path are allowed there.
std::string DocumentsFromUserDirs(const std::string& text, const std::string& home) {
  const std::string key = "XDG_DOCUMENTS_DIR=";
  size_t pos = 0;
  std::string found;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t start = line.find_first_not_of(" \t");
    // Only blanks and tabs are skipped, so a line starting with '#' never matches the key.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    if (value.size() < 2 || value.front() != '"') continue;
    size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    // For example, home "/home/u" and the value "$HOME/Docs" give "/home/u/Docs".
    if (value.compare(0, 5, "$HOME") == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    found = value;  // the last line wins, as the shell that sources it sees it
  }
  return found;
}

}  // namespace

std::string DocumentsFolder() {
  std::string home = WithoutTrailingSlash(HomeDir());
  std::string config = GetEnvVar("XDG_CONFIG_HOME");
  // An unset or empty XDG_CONFIG_HOME falls back to the home folder's .config.
  if (config.empty()) config = home + "/.config";
  std::string text;
  if (ReadWholeFile(WithoutTrailingSlash(config) + "/user-dirs.dirs", &text) == 0) {
    std::string docs = DocumentsFromUserDirs(text, home);
    if (!docs.empty()) return WithoutTrailingSlash(docs);
  }
  return home;
}

std::string TempFolder() {
  for (const char* name : {"TMPDIR", "TMP"}) {
    std::string dir = GetEnvVar(name);
    // "/" stays "/" rather than "//"; "/var/tmp/" and "/var/tmp" both give "/var/tmp/".
    if (IsFolder(dir)) return WithoutTrailingSlash(dir) + (dir == "/" ? "" : "/");
  }
  return "/tmp/";
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "./";
  std::string dir(buf);
  // A successful getcwd gives a non-empty absolute path, so back() is valid.
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

bool FreeDiskBytes(const std::string& path, uint64_t* bytes) {
  std::string probe = path.empty() ? std::string(".") : path;
  if (probe.front() != '/') probe = CurrentFolder() + probe;
  probe = WithoutTrailingSlash(probe);
  while (!IsFolder(probe) && probe != "/") {
    size_t slash = probe.find_last_of('/');
    // For example, "/data/new/file" becomes "/data/new", then "/data", stopping at the first one
    // that exists; "/x" becomes "/".
    probe = slash == 0 || slash == std::string::npos ? "/" : probe.substr(0, slash);
  }
  struct statvfs fs;
  if (::statvfs(probe.c_str(), &fs) != 0) return false;
  // Both factors fit 64 bits on any real file system; the product is
  // saturated rather than allowed to wrap.
  uint64_t blocks = fs.f_bavail;
  // f_bavail counts units of f_frsize; f_bsize is used when that is 0.
  uint64_t size = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  *bytes = size != 0 && blocks > UINT64_MAX / size ? UINT64_MAX : blocks * size;
  return true;
}

}  // namespace platform
