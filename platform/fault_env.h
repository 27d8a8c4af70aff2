// The fault-injecting environment of the tests: any file, folder or thread
// call can be made to fail on demand, so that a test proves what survives a
// full disk or a refused rename.
//
//   platform::FaultEnv env;                 // over the POSIX environment
//   platform::ScopedEnv use(&env);          // Env::Current() until scope end
//   env.FailNth(platform::FaultOp::kWrite, 3, ENOSPC);  // the 3rd write from now
//   env.FailAll(platform::FaultOp::kRename, EIO);       // every rename until Clear
//   env.FailAll(platform::FaultOp::kRead, EIO, ".DAT");  // opens work, reads fail
//
// A rule may name a path fragment; then only calls on a path that contains
// it count and fail. Counting and failing are thread-safe.
#ifndef PLATFORM_FAULT_ENV_H_
#define PLATFORM_FAULT_ENV_H_

#include <functional>
#include <mutex>
#include <string>

#include "platform/env.h"

namespace platform {

enum class FaultOp {
  kOpenRead,   // NewSequentialFile
  kOpenWrite,  // NewWritableFile
  kWrite,      // WritableFile::Append
  kSync,       // WritableFile::Sync
  kClose,      // WritableFile::Close (the file is closed all the same)
  kRename,
  kRemove,
  kLink,
  kMkdir,
  kSyncDir,
  kThread,     // StartThread refuses (the error number is ignored)
  kRead,       // SequentialFile::Read and ReadAt on a file already open
  kLock,       // LockFile (opening and locking)
  kCount
};

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env* target = Env::Posix());

  // The nth matching call from now fails with err; with sticky, every
  // matching call from the nth on (a disk that stays full).
  void FailNth(FaultOp op, int n, OsError err, const std::string& path_part = "",
               bool sticky = false);
  // Every matching call fails until Clear.
  void FailAll(FaultOp op, OsError err, const std::string& path_part = "");
  // A disk that fills up: writes on matching paths take bytes in all, the
  // write that would go beyond puts what still fits and fails with ENOSPC,
  // and so does every later one until Clear.
  void LimitWrites(uint64_t bytes, const std::string& path_part = "");
  // Calls hook (outside the environment's lock) before every call of op,
  // with the call's path, e.g. to hold a thread in the middle of a request.
  void OnCall(FaultOp op, std::function<void(const std::string&)> hook);
  // Forgets every rule, limit and hook (the counts stay).
  void Clear();
  // Calls of the kind seen so far, matching a rule's path or not.
  int Count(FaultOp op);

  // The error the next call of op on path gets (0: none); counts the call.
  OsError Check(FaultOp op, const std::string& path);
  // How many of n bytes a write on path may put before the disk is full.
  size_t WriteAllowance(const std::string& path, size_t n);

  OsError NewSequentialFile(const std::string& p, std::unique_ptr<SequentialFile>* o) override;
  OsError LockFile(const std::string& p, LockMode m, std::unique_ptr<SequentialFile>* o) override;
  OsError NewWritableFile(const std::string& p, bool a,
                          std::unique_ptr<WritableFile>* o) override;
  OsError RenameFile(const std::string& f, const std::string& t) override;
  OsError RemoveFile(const std::string& p) override;
  OsError LinkFile(const std::string& f, const std::string& t) override;
  OsError CreateDir(const std::string& p) override;
  OsError SyncDir(const std::string& p) override;
  bool StartThread(std::function<void()> fn) override;

 private:
  struct Rule {
    bool active = false;
    int countdown = 0;  // matching calls left before the first failure
    bool sticky = false;
    OsError err = 0;
    std::string path_part;
  };
  std::mutex mu_;
  bool limited_ = false;
  uint64_t bytes_left_ = 0;
  std::string limit_part_;
  std::function<void(const std::string&)> hooks_[static_cast<int>(FaultOp::kCount)];
  Rule rules_[static_cast<int>(FaultOp::kCount)];
  int counts_[static_cast<int>(FaultOp::kCount)] = {};
};

// Installs an environment as Env::Current() for a scope and puts the
// previous one back. Not thread-safe: use it while no other thread uses files.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace platform

#endif  // PLATFORM_FAULT_ENV_H_
