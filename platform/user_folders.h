// Where a desktop user's files go: the documents folder, the temporary
// folder, the current folder, and how much room a file system has left.
//
// Paths are file-system paths (UTF-8 bytes on this platform).
#ifndef PLATFORM_USER_FOLDERS_H_
#define PLATFORM_USER_FOLDERS_H_

#include <cstdint>
#include <string>

namespace platform {

// The XDG documents folder, without a trailing '/': XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs when unset),
// with "$HOME" expanded; the home folder when that file does not name one,
// as xdg-user-dir answers.
std::string DocumentsFolder();

// The folder for temporary files, ending with '/': $TMPDIR, else $TMP,
// when it names an existing folder; else "/tmp/".
std::string TempFolder();

// The process's current folder, ending with '/'; "./" when unknown.
std::string CurrentFolder();

// Bytes that an unprivileged user may still write on the file system that
// holds path. A path that does not exist yet is measured at its nearest
// existing parent (a relative one from the current folder). false when no
// figure can be had.
bool FreeDiskBytes(const std::string& path, uint64_t* bytes);

}  // namespace platform

#endif  // PLATFORM_USER_FOLDERS_H_
