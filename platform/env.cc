// POSIX implementation of Env and the atomic file replacement.
#include "platform/env.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {

// ENOSPC and EDQUOT both mean the write found no room: the device is full or the quota is used up.
bool IsNoSpace(OsError e) { return e == ENOSPC || e == EDQUOT; }
// ENOTDIR counts as not found as well: a part of the path is a file, not a folder.
bool IsNotFound(OsError e) { return e == ENOENT || e == ENOTDIR; }
OsError LastOsError() { return errno; }
// The text is copied into the returned string whether it came from buf or from a static text.
std::string OsErrorText(OsError e) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf.
  return ::strerror_r(e, buf, sizeof buf);
}

namespace {

// Times become nanoseconds: 2 seconds and 5 nanoseconds give 2000000005.
void FillIdentity(const struct stat& st, FileIdentity* id) {
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  id->size = static_cast<uint64_t>(st.st_size);
  id->mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  id->ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

// Opens path for reading; a folder is refused (EISDIR) as a file.
OsError OpenForReading(const std::string& path, int* fd) {
  *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (*fd < 0) return errno;
  struct stat st;
  // A folder opens read-only without error, so it is refused here. A failing fstat does not refuse
  // the file.
  if (::fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return EISDIR;
  }
  return 0;
}

class PosixSequentialFile : public SequentialFile {
 public:
  explicit PosixSequentialFile(int fd) : fd_(fd) {}
  ~PosixSequentialFile() override { ::close(fd_); }
  // Retries when a signal interrupts. A result of 0 with no error means end of file, and a read
  // may return fewer bytes than n.
  OsError Read(char* buf, size_t n, size_t* got) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return 0;
      }
      if (errno != EINTR) {
        *got = 0;
        return errno;
      }
    }
  }
  OsError ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) override {
    *got = 0;
    // An offset above INT64_MAX cannot be an off_t, so it is refused before pread sees it.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    for (;;) {
      // pread leaves the descriptor's position alone, so ReadAt does not disturb Read or Seek.
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }
  OsError Seek(uint64_t offset) override {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
  }
  OsError Identify(FileIdentity* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    FillIdentity(st, id);
    return 0;
  }
  void Unlock() override { ::flock(fd_, LOCK_UN); }
  // Waits for the lock and retries when a signal interrupts. Only LockFile calls it.
  OsError Lock(LockMode mode) {
    while (::flock(fd_, mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

 private:
  int fd_;
};

class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  // Close sets fd_ to -1, so the destructor never closes the descriptor a second time.
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  OsError Append(const char* data, size_t n) override {
    if (fd_ < 0) return EBADF;
    // Loops over partial writes; when an error returns, part of the data may already be in the
    // file.
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return 0;
  }
  OsError Sync() override {
    if (fd_ < 0) return EBADF;
    // fdatasync flushes the data and what is needed to read it back, not every metadata field.
    return ::fdatasync(fd_) == 0 ? 0 : errno;
  }
  OsError Close() override {
    if (fd_ < 0) return EBADF;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

class PosixEnv : public Env {
 public:
  OsError NewSequentialFile(const std::string& path,
                            std::unique_ptr<SequentialFile>* out) override {
    int fd;
    OsError e = OpenForReading(path, &fd);
    if (e != 0) return e;
    out->reset(new PosixSequentialFile(fd));
    return 0;
  }
  OsError LockFile(const std::string& path, LockMode mode,
                   std::unique_ptr<SequentialFile>* out) override {
    int fd;
    OsError e = OpenForReading(path, &fd);
    if (e != 0) return e;
    auto file = std::make_unique<PosixSequentialFile>(fd);
    e = file->Lock(mode);
    // On failure the unique_ptr closes the descriptor and *out stays untouched.
    if (e != 0) return e;
    *out = std::move(file);
    return 0;
  }
  OsError NewWritableFile(const std::string& path, bool append,
                          std::unique_ptr<WritableFile>* out) override {
    // Without append the file is truncated; mode 0644 applies only when the file is created, and
    // the umask still applies.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return errno;
    out->reset(new PosixWritableFile(fd));
    return 0;
  }
  OsError RenameFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  OsError RemoveFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
  OsError LinkFile(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  OsError CreateDir(const std::string& path) override {
    return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  }
  bool FileExists(const std::string& path) override {
    return ::access(path.c_str(), F_OK) == 0;
  }
  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  OsError GetFileSize(const std::string& path, uint64_t* size) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }
  OsError GetModTime(const std::string& path, int64_t* ns) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    *ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
  }
  OsError GetFileIdentity(const std::string& path, FileIdentity* id) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    FillIdentity(st, id);
    return 0;
  }
  OsError MakeFilePrivate(const std::string& path) override {
    return ::chmod(path.c_str(), 0600) == 0 ? 0 : errno;
  }
  OsError SyncDir(const std::string& path) override {
    // An empty path means the current folder, which is what DirName gives for a name without a
    // slash.
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int r = ::fsync(fd);
    OsError e = r == 0 ? 0 : errno;
    ::close(fd);
    return e;
  }
  bool StartThread(std::function<void()> fn) override {
    // The thread receives only a void*, so the function moves to the heap; the thread frees it
    // after running, and it is freed here if the thread never starts.
    auto* heap_fn = new std::function<void()>(std::move(fn));
    pthread_t tid;
    int r = ::pthread_create(
        &tid, nullptr,
        [](void* arg) -> void* {
          std::unique_ptr<std::function<void()>> f(
              static_cast<std::function<void()>*>(arg));
          (*f)();
          return nullptr;
        },
        heap_fn);
    if (r != 0) {
      delete heap_fn;
      return false;
    }
    ::pthread_detach(tid);
    return true;
  }
};

// Null means Current falls back to the POSIX environment.
std::atomic<Env*> g_current{nullptr};

}  // namespace

Env* Env::Posix() {
  // Never deleted, so it stays valid during static destruction.
  static PosixEnv* env = new PosixEnv();
  return env;
}

Env* Env::Current() {
  // The acquire load pairs with the release store in SetCurrentForTesting.
  Env* e = g_current.load(std::memory_order_acquire);
  return e != nullptr ? e : Posix();
}

void Env::SetCurrentForTesting(Env* env) { g_current.store(env, std::memory_order_release); }

OsError ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  std::unique_ptr<SequentialFile> f;
  OsError e = Env::Current()->NewSequentialFile(path, &f);
  if (e != 0) return e;
  return ReadWholeFile(f.get(), out);
}

OsError ReadWholeFile(SequentialFile* file, std::string* out) {
  out->clear();
  char buf[65536];
  for (;;) {
    size_t got = 0;
    // Each read starts where the data read so far ends: a 100000-byte file takes 65536, then
    // 34464, then 0, which ends the loop.
    OsError e = file->ReadAt(out->size(), buf, sizeof buf, &got);
    if (e != 0) return e;
    if (got == 0) return 0;
    out->append(buf, got);
  }
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/a/b.txt" gives "/a/" and "b.txt" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

AtomicFile::AtomicFile(std::string target_path, std::string temp_path)
    : target_path_(std::move(target_path)), temp_path_(std::move(temp_path)) {}

AtomicFile::~AtomicFile() { Abandon(); }

// open_ is set only on success, so Abandon does nothing after a failed Open. Append and Commit
// need a successful Open first.
OsError AtomicFile::Open() {
  OsError e = Env::Current()->NewWritableFile(temp_path_, false, &file_);
  open_ = e == 0;
  return e;
}

OsError AtomicFile::Append(const char* data, size_t n) { return file_->Append(data, n); }

OsError AtomicFile::Commit(bool sync) {
  // Close runs even when Sync failed, and the first error is the one returned; on error Abandon
  // removes the temporary file.
  OsError e = sync ? file_->Sync() : 0;
  OsError c = file_->Close();
  if (e == 0) e = c;
  if (e != 0) {
    Abandon();
    return e;
  }
  // Cleared before the replace, since ReplaceFile removes the temporary file itself if the rename
  // fails.
  open_ = false;
  file_.reset();
  ReplaceOptions options;
  // One flag decides both the file flush and the folder sync after the rename.
  options.sync_dir = sync;
  return ReplaceFile(temp_path_, target_path_, options);
}

namespace {

// A copy made beside the backup name and renamed to it, so that a backup
// that exists is always whole.
void CopyToBackup(Env* env, const std::string& from, const std::string& backup) {
  // Any failure on the way leaves no backup; the temporary copy is removed.
  std::string bytes;
  if (ReadWholeFile(from, &bytes) != 0) return;
  std::string temp = backup + ".tmp";
  std::unique_ptr<WritableFile> f;
  if (env->NewWritableFile(temp, false, &f) != 0) return;
  OsError e = f->Append(bytes.data(), bytes.size());
  if (e == 0) e = f->Sync();
  OsError c = f->Close();
  if (e == 0 && c == 0 && env->RenameFile(temp, backup) == 0) return;
  env->RemoveFile(temp);
}

OsError SyncExisting(Env* env, const std::string& path) {
  std::unique_ptr<WritableFile> f;
  // Append mode opens the existing file without truncating it, only to get a descriptor to flush.
  OsError e = env->NewWritableFile(path, true, &f);
  if (e == 0) e = f->Sync();
  if (f) {
    OsError c = f->Close();
    if (e == 0) e = c;
  }
  return e;
}

}  // namespace

OsError ReplaceFile(const std::string& temp_path, const std::string& target_path,
                    const ReplaceOptions& options) {
  Env* env = Env::Current();
  OsError e = options.sync_file ? SyncExisting(env, temp_path) : 0;
  // A backup is made only when the target exists and no backup does, so an existing backup is
  // kept. The hard link shares the old file, which the rename below does not touch; the copy is
  // used only if linking fails. Backup failure does not stop the replacement.
  if (e == 0 && !options.backup.empty() && env->FileExists(target_path) &&
      !env->FileExists(options.backup) && env->LinkFile(target_path, options.backup) != 0)
    CopyToBackup(env, target_path, options.backup);
  // rename replaces the target in one step, so readers see either the old file or the new one.
  if (e == 0) e = env->RenameFile(temp_path, target_path);
  if (e != 0) {
    env->RemoveFile(temp_path);
    return e;
  }
  // Syncing the folder makes the rename itself last.
  if (options.sync_dir) env->SyncDir(DirName(target_path));
  return 0;
}

// Closes and removes the temporary file only while one is open; after a successful Commit, the
// temporary file has become the target.
void AtomicFile::Abandon() {
  if (!open_) return;
  open_ = false;
  if (file_) file_->Close();
  file_.reset();
  Env::Current()->RemoveFile(temp_path_);
}

}  // namespace platform
