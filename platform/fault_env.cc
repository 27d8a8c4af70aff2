/*
 * Wraps another environment so tests can make its calls fail. Each wrapped call first asks Check,
 * which runs any hook, counts the call and applies that kind of call's rule, and forwards to the
 * target only on a zero result. Files opened here come back wrapped with their path, so later
 * writes, syncs, closes and reads on them meet the same rules, and writes also draw on the
 * LimitWrites budget. Rules, hooks, counts and the budget are shared across threads under mu_.
 */
#include "platform/fault_env.h"

#include <errno.h>

namespace platform {

namespace {

class FaultWritableFile : public WritableFile {
 public:
  FaultWritableFile(FaultEnv* env, std::string path, std::unique_ptr<WritableFile> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}
  // A kWrite rule is checked before the byte budget, so a write it fails takes no bytes. With 3
  // bytes left, appending 6 puts 3 and returns ENOSPC; the next append is allowed 0 and puts
  // nothing.
  OsError Append(const char* data, size_t n) override {
    OsError e = env_->Check(FaultOp::kWrite, path_);
    if (e != 0) return e;
    size_t allowed = env_->WriteAllowance(path_, n);
    if (allowed < n) {
      if (allowed > 0) file_->Append(data, allowed);  // a part reaches the disk
      return ENOSPC;
    }
    return file_->Append(data, n);
  }
  OsError Sync() override {
    OsError e = env_->Check(FaultOp::kSync, path_);
    return e != 0 ? e : file_->Sync();
  }
  OsError Close() override {
    // The inner file is closed even when the rule fails, and the rule's error takes precedence
    // over the close's own.
    OsError e = env_->Check(FaultOp::kClose, path_);
    OsError c = file_->Close();
    return e != 0 ? e : c;
  }

 private:
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
};

// Reads of a file opened through the environment fail on demand, as a
// disk that goes bad under an open file does.
class FaultSequentialFile : public SequentialFile {
 public:
  FaultSequentialFile(FaultEnv* env, std::string path, std::unique_ptr<SequentialFile> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}
  OsError Read(char* buf, size_t n, size_t* got) override {
    // *got is zeroed so a caller reading until a zero count sees no bytes along with the error.
    OsError e = env_->Check(FaultOp::kRead, path_);
    if (e != 0) {
      *got = 0;
      return e;
    }
    return file_->Read(buf, n, got);
  }
  OsError ReadAt(uint64_t offset, char* buf, size_t n, size_t* got) override {
    OsError e = env_->Check(FaultOp::kRead, path_);
    if (e != 0) {
      *got = 0;
      return e;
    }
    return file_->ReadAt(offset, buf, n, got);
  }
  // No FaultOp covers seeking, identifying or unlocking, so they pass straight through.
  OsError Seek(uint64_t offset) override { return file_->Seek(offset); }
  OsError Identify(FileIdentity* id) override { return file_->Identify(id); }
  void Unlock() override { file_->Unlock(); }

 private:
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<SequentialFile> file_;
};

}  // namespace

FaultEnv::FaultEnv(Env* target) : EnvWrapper(target) {}

void FaultEnv::FailNth(FaultOp op, int n, OsError err, const std::string& path_part,
                       bool sticky) {
  std::lock_guard<std::mutex> hold(mu_);
  Rule& r = rules_[static_cast<int>(op)];
  r.active = true;
  // countdown is the number of matching calls let through: n = 3 lets two pass and fails the
  // third, and n of 1 or less fails the very next one.
  r.countdown = n > 1 ? n - 1 : 0;
  r.sticky = sticky;
  r.err = err != 0 ? err : EIO;  // a rule always fails
  r.path_part = path_part;
}

void FaultEnv::FailAll(FaultOp op, OsError err, const std::string& path_part) {
  // rules_ holds one rule per op, so this replaces any earlier rule for op.
  FailNth(op, 1, err, path_part, true);
}

void FaultEnv::LimitWrites(uint64_t bytes, const std::string& path_part) {
  std::lock_guard<std::mutex> hold(mu_);
  // One budget for all paths: a new call replaces the previous limit and fragment.
  limited_ = true;
  bytes_left_ = bytes;
  limit_part_ = path_part;
}

void FaultEnv::OnCall(FaultOp op, std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> hold(mu_);
  hooks_[static_cast<int>(op)] = std::move(hook);
}

void FaultEnv::Clear() {
  std::lock_guard<std::mutex> hold(mu_);
  // counts_ is kept, so Count keeps growing across Clear.
  for (Rule& r : rules_) r = Rule();
  for (auto& h : hooks_) h = nullptr;
  limited_ = false;
}

size_t FaultEnv::WriteAllowance(const std::string& path, size_t n) {
  std::lock_guard<std::mutex> hold(mu_);
  // Paths outside the fragment, or any path while no limit is set, get all n bytes.
  if (!limited_ || (!limit_part_.empty() && path.find(limit_part_) == std::string::npos))
    return n;
  size_t allowed = bytes_left_ < n ? static_cast<size_t>(bytes_left_) : n;
  bytes_left_ -= allowed;
  return allowed;
}

int FaultEnv::Count(FaultOp op) {
  std::lock_guard<std::mutex> hold(mu_);
  return counts_[static_cast<int>(op)];
}

OsError FaultEnv::Check(FaultOp op, const std::string& path) {
  // The hook is copied under the lock and run without it, so a hook may block or call back into
  // this environment without deadlock.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> hold(mu_);
    hook = hooks_[static_cast<int>(op)];
  }
  if (hook) hook(path);
  std::lock_guard<std::mutex> hold(mu_);
  // Every call is counted, but only calls matching the fragment draw down the countdown.
  ++counts_[static_cast<int>(op)];
  Rule& r = rules_[static_cast<int>(op)];
  if (!r.active) return 0;
  if (!r.path_part.empty() && path.find(r.path_part) == std::string::npos) return 0;
  if (r.countdown > 0) {
    --r.countdown;
    return 0;
  }
  OsError e = r.err;
  // A one-shot rule is reset once it fires, so the calls after it succeed.
  if (!r.sticky) r = Rule();
  return e;
}

OsError FaultEnv::NewSequentialFile(const std::string& p, std::unique_ptr<SequentialFile>* o) {
  // A refused open never reaches the target; a granted one is wrapped so its reads check kRead
  // against its path.
  OsError e = Check(FaultOp::kOpenRead, p);
  if (e != 0) return e;
  std::unique_ptr<SequentialFile> file;
  e = EnvWrapper::NewSequentialFile(p, &file);
  if (e != 0) return e;
  o->reset(new FaultSequentialFile(this, p, std::move(file)));
  return 0;
}

OsError FaultEnv::LockFile(const std::string& p, LockMode m, std::unique_ptr<SequentialFile>* o) {
  OsError e = Check(FaultOp::kLock, p);
  if (e != 0) return e;
  std::unique_ptr<SequentialFile> file;
  e = EnvWrapper::LockFile(p, m, &file);
  if (e != 0) return e;
  o->reset(new FaultSequentialFile(this, p, std::move(file)));
  return 0;
}

OsError FaultEnv::NewWritableFile(const std::string& p, bool a,
                                  std::unique_ptr<WritableFile>* o) {
  OsError e = Check(FaultOp::kOpenWrite, p);
  if (e != 0) return e;
  std::unique_ptr<WritableFile> file;
  e = EnvWrapper::NewWritableFile(p, a, &file);
  if (e != 0) return e;
  o->reset(new FaultWritableFile(this, p, std::move(file)));
  return 0;
}

OsError FaultEnv::RenameFile(const std::string& f, const std::string& t) {
  // Joining both names with a newline lets a path fragment match either the source or the
  // destination.
  OsError e = Check(FaultOp::kRename, f + "\n" + t);
  return e != 0 ? e : EnvWrapper::RenameFile(f, t);
}

OsError FaultEnv::RemoveFile(const std::string& p) {
  OsError e = Check(FaultOp::kRemove, p);
  return e != 0 ? e : EnvWrapper::RemoveFile(p);
}

OsError FaultEnv::LinkFile(const std::string& f, const std::string& t) {
  OsError e = Check(FaultOp::kLink, f + "\n" + t);
  return e != 0 ? e : EnvWrapper::LinkFile(f, t);
}

OsError FaultEnv::CreateDir(const std::string& p) {
  OsError e = Check(FaultOp::kMkdir, p);
  return e != 0 ? e : EnvWrapper::CreateDir(p);
}

OsError FaultEnv::SyncDir(const std::string& p) {
  OsError e = Check(FaultOp::kSyncDir, p);
  return e != 0 ? e : EnvWrapper::SyncDir(p);
}

bool FaultEnv::StartThread(std::function<void()> fn) {
  // With an empty path, a kThread rule that names a fragment never matches.
  if (Check(FaultOp::kThread, "") != 0) return false;
  return EnvWrapper::StartThread(std::move(fn));
}

ScopedEnv::ScopedEnv(Env* env) : previous_(Env::Current()) {
  Env::SetCurrentForTesting(env);
}

ScopedEnv::~ScopedEnv() {
  // When the previous environment was the POSIX one, null is passed, which restores it as
  // SetCurrentForTesting describes.
  Env::SetCurrentForTesting(previous_ == Env::Posix() ? nullptr : previous_);
}

}  // namespace platform
