// The doorway to the operating system's files and threads.
//
// Sections: error codes, file handles, the Env interface, EnvWrapper (the base
// of fault-injecting environments in tests), and the one atomic replacement of
// a file (ReplaceFile, and AtomicFile on top of it).
//
// Everything above platform/ reaches files and threads through Env::Current(),
// so a test can put an environment underneath that fails the Nth write with
// "disk full" or refuses a rename, and prove that nothing is lost.
#ifndef PLATFORM_ENV_H_
#define PLATFORM_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// An operating-system error number, 0 for success. errno values are kept as
// they are; the helpers below answer the questions callers ask of them.
using OsError = int;
bool IsNoSpace(OsError e);   // the disk is full
bool IsNotFound(OsError e);  // the file or folder does not exist
OsError LastOsError();       // errno of the calling thread
std::string OsErrorText(OsError e);  // the system's words for it (strerror)

// What tells one version of a file from another without reading it. A file
// replaced by a rename is another inode; one written in place has another
// size, or another modification or change time. Those times come from the
// file system's clock, which may tick only every few milliseconds: a rewrite
// in place to the same size within one tick of the last one goes unseen.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads up to n bytes. *got = 0 with result 0 means end of file.
  virtual OsError Read(char* buf, size_t n, size_t* got) = 0;
  // Reads up to n bytes from offset bytes from the start, wherever Read has
  // got to, and without moving it. *got = 0 with result 0 beyond the end.
  virtual OsError ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) = 0;
  // Moves to offset bytes from the start: the next Read begins there.
  virtual OsError Seek(uint64_t offset) = 0;
  // The identity of the open file, not of whatever its path names by now.
  virtual OsError Identify(FileIdentity* id) = 0;
  // Gives up the lock that Env::LockFile took; the file stays open. Closing
  // the file gives it up too.
  virtual void Unlock() = 0;
};

// Advisory locks across processes (flock): any number of shared holders, or
// one exclusive holder. They bind only those who take them.
enum class LockMode { kShared, kExclusive };

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all n bytes or fails; a failure leaves an unknown prefix written.
  virtual OsError Append(const char* data, size_t n) = 0;
  // Flushes to the disk itself (fsync).
  virtual OsError Sync() = 0;
  // Closes the handle; further calls fail. Reports a failed close.
  virtual OsError Close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The environment in use: the POSIX one unless a test swapped it.
  static Env* Current();
  static Env* Posix();
  // Installs env (null restores the POSIX one). Not thread-safe: call it while
  // no other thread uses files.
  static void SetCurrentForTesting(Env* env);

  virtual OsError NewSequentialFile(const std::string& path,
                                    std::unique_ptr<SequentialFile>* out) = 0;
  // Opens path for reading, as NewSequentialFile, and locks the open file in
  // mode, waiting while another holds a lock that excludes it. The lock
  // belongs to that file: the one path names by now may be another.
  virtual OsError LockFile(const std::string& path, LockMode mode,
                           std::unique_ptr<SequentialFile>* out) = 0;
  // Creates or truncates the file; with append, creates or opens at its end.
  virtual OsError NewWritableFile(const std::string& path, bool append,
                                  std::unique_ptr<WritableFile>* out) = 0;
  // Renames from over to in one step (replacing to if it exists).
  virtual OsError RenameFile(const std::string& from, const std::string& to) = 0;
  virtual OsError RemoveFile(const std::string& path) = 0;
  // A second name for the same file (hard link).
  virtual OsError LinkFile(const std::string& from, const std::string& to) = 0;
  virtual OsError CreateDir(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual OsError GetFileSize(const std::string& path, uint64_t* size) = 0;
  // Modification time in nanoseconds since 1970.
  virtual OsError GetModTime(const std::string& path, int64_t* ns) = 0;
  // The identity of the file path names now (SequentialFile::Identify for
  // one already open).
  virtual OsError GetFileIdentity(const std::string& path, FileIdentity* id) = 0;
  // Only the owner may read or write the file from now on (mode 0600), for
  // files that hold private records.
  virtual OsError MakeFilePrivate(const std::string& path) = 0;
  // Flushes a folder's entries, so that a rename in it survives a crash.
  virtual OsError SyncDir(const std::string& path) = 0;
  // Starts a detached thread with the default stack size; false when the
  // system refuses to create it.
  virtual bool StartThread(std::function<void()> fn) = 0;
};

// Forwards everything to a target environment; tests override what they fault.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  OsError NewSequentialFile(const std::string& p,
                            std::unique_ptr<SequentialFile>* o) override {
    return target_->NewSequentialFile(p, o);
  }
  OsError LockFile(const std::string& p, LockMode m,
                   std::unique_ptr<SequentialFile>* o) override {
    return target_->LockFile(p, m, o);
  }
  OsError NewWritableFile(const std::string& p, bool a,
                          std::unique_ptr<WritableFile>* o) override {
    return target_->NewWritableFile(p, a, o);
  }
  OsError RenameFile(const std::string& f, const std::string& t) override {
    return target_->RenameFile(f, t);
  }
  OsError RemoveFile(const std::string& p) override { return target_->RemoveFile(p); }
  OsError LinkFile(const std::string& f, const std::string& t) override {
    return target_->LinkFile(f, t);
  }
  OsError CreateDir(const std::string& p) override { return target_->CreateDir(p); }
  bool FileExists(const std::string& p) override { return target_->FileExists(p); }
  bool IsDirectory(const std::string& p) override { return target_->IsDirectory(p); }
  OsError GetFileSize(const std::string& p, uint64_t* s) override {
    return target_->GetFileSize(p, s);
  }
  OsError GetModTime(const std::string& p, int64_t* ns) override {
    return target_->GetModTime(p, ns);
  }
  OsError GetFileIdentity(const std::string& p, FileIdentity* id) override {
    return target_->GetFileIdentity(p, id);
  }
  OsError MakeFilePrivate(const std::string& p) override { return target_->MakeFilePrivate(p); }
  OsError SyncDir(const std::string& p) override { return target_->SyncDir(p); }
  bool StartThread(std::function<void()> fn) override {
    return target_->StartThread(std::move(fn));
  }

 private:
  Env* target_;
};

// Whole-file helpers on Env::Current().
OsError ReadWholeFile(const std::string& path, std::string* out);
// Everything in an open file from its start, wherever Read has got to.
OsError ReadWholeFile(SequentialFile* file, std::string* out);

// How ReplaceFile makes the new content durable and keeps the old.
struct ReplaceOptions {
  bool sync_file = false;  // flush the new content to the disk before the rename
  bool sync_dir = false;   // flush the folder after it, so the rename survives a crash
  // Non-empty: the old target is kept under this name first (a hard link, else
  // a copy). An existing file of that name is kept as it is; a backup that
  // cannot be made does not stop the replacement.
  std::string backup;
};

// The one replacement of a file: temp_path, already written in the target's
// folder, takes target_path's name in one step, so a reader sees either the
// old file or the new one. On failure temp_path is removed and the target is
// as it was. Nothing outside platform/ renames or links files itself.
OsError ReplaceFile(const std::string& temp_path, const std::string& target_path,
                    const ReplaceOptions& options);

// Writes a whole new file and replaces the target with it through
// ReplaceFile: content goes to temp_path (the caller's name, in the target's
// folder); Commit closes it and replaces the target, syncing file and folder
// when asked. Abandon, or destruction without Commit, removes the temporary
// file.
class AtomicFile {
 public:
  AtomicFile(std::string target_path, std::string temp_path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  OsError Open();
  OsError Append(const char* data, size_t n);
  OsError Commit(bool sync);
  void Abandon();
  WritableFile* file() { return file_.get(); }
  const std::string& temp_path() const { return temp_path_; }

 private:
  std::string target_path_;
  std::string temp_path_;
  std::unique_ptr<WritableFile> file_;
  bool open_ = false;
};

// Folder part of a path, up to and including the last '/'; "" when none.
std::string DirName(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_ENV_H_
