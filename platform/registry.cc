// The registry hive store.
//
// Sections: names and paths, the key tree, the hive file (locking, cache,
// atomic rewrite), and the public operations built on one locked step each.
// The text of hives and .reg files is reg_text.cc's.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/reg_names.h"
#include "platform/reg_text.h"
#include "platform/sjis.h"

namespace platform {

namespace {


thread_local std::string tls_error;

RegResult Fail(const std::string& text) {
  tls_error = text;
  return RegResult::kError;
}

RegResult FailOs(const std::string& what, const std::string& path, int err) {
  return Fail(what + " " + path + ": " + std::strerror(err));
}

// ---- The key tree ----
//
// Values and subkeys keep the order they were created in (a list) and are
// found through an index by folded name, so that a key of any size costs the
// same per lookup. Nothing below walks the tree by recursion: a hive may be
// as deep as the limits allow, and a hostile one deeper, without reaching
// the end of the stack.

class Key {
 public:
  using ValueList = std::list<RegValue>;
  using KeyList = std::list<std::unique_ptr<Key>>;

  explicit Key(std::string name = std::string()) : name_(std::move(name)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Takes the subtree apart level by level instead of by recursion.
  ~Key() {
    std::vector<std::unique_ptr<Key>> doomed;
    TakeSubkeys(&doomed);
    while (!doomed.empty()) {
      std::unique_ptr<Key> k = std::move(doomed.back());
      doomed.pop_back();
      k->TakeSubkeys(&doomed);
    }
  }

  const std::string& name() const { return name_; }
  const ValueList& values() const { return values_; }
  const KeyList& subkeys() const { return subkeys_; }

  Key* FindSubkey(const std::string& n) const {
    auto it = subkey_index_.find(FoldRegName(n));
    return it == subkey_index_.end() ? nullptr : it->second->get();
  }
  // The subkey named n, made when missing (*created set then).
  Key* MakeSubkey(const std::string& n, bool* created) {
    std::string folded = FoldRegName(n);
    auto it = subkey_index_.find(folded);
    if (it != subkey_index_.end()) return it->second->get();
    subkeys_.push_back(std::make_unique<Key>(n));
    subkey_index_.emplace(std::move(folded), std::prev(subkeys_.end()));
    if (created) *created = true;
    return subkeys_.back().get();
  }
  // Detaches the subkey; null when there is none of that name.
  std::unique_ptr<Key> RemoveSubkey(const std::string& n) {
    auto it = subkey_index_.find(FoldRegName(n));
    if (it == subkey_index_.end()) return nullptr;
    std::unique_ptr<Key> gone = std::move(*it->second);
    subkeys_.erase(it->second);
    subkey_index_.erase(it);
    return gone;
  }

  const RegValue* FindValue(const std::string& n) const {
    auto it = value_index_.find(FoldRegName(n));
    return it == value_index_.end() ? nullptr : &*it->second;
  }
  // Replaces the data of a value of the same name, keeping that name's
  // spelling, or adds the value at the end.
  void SetValue(const RegValue& v) {
    std::string folded = FoldRegName(v.name);
    auto it = value_index_.find(folded);
    if (it != value_index_.end()) {
      it->second->type = v.type;
      it->second->data = v.data;
      return;
    }
    values_.push_back(v);
    value_index_.emplace(std::move(folded), std::prev(values_.end()));
  }
  bool RemoveValue(const std::string& n) {
    auto it = value_index_.find(FoldRegName(n));
    if (it == value_index_.end()) return false;
    values_.erase(it->second);
    value_index_.erase(it);
    return true;
  }

  // A copy of the whole subtree, made level by level.
  std::unique_ptr<Key> Clone() const {
    auto copy = std::make_unique<Key>(name_);
    std::vector<std::pair<const Key*, Key*>> work{{this, copy.get()}};
    while (!work.empty()) {
      auto [from, to] = work.back();
      work.pop_back();
      for (const RegValue& v : from->values_) to->SetValue(v);
      for (const auto& sub : from->subkeys_) {
        work.emplace_back(sub.get(), to->MakeSubkey(sub->name_, nullptr));
      }
    }
    return copy;
  }

 private:
  void TakeSubkeys(std::vector<std::unique_ptr<Key>>* out) {
    for (auto& k : subkeys_) out->push_back(std::move(k));
    subkeys_.clear();
    subkey_index_.clear();
  }

  std::string name_;
  ValueList values_;
  std::unordered_map<std::string, ValueList::iterator> value_index_;
  KeyList subkeys_;
  std::unordered_map<std::string, KeyList::iterator> subkey_index_;
};

Key* FindKey(Key* root, const std::vector<std::string>& parts) {
  Key* k = root;
  for (const auto& p : parts) {
    k = k->FindSubkey(p);
    if (k == nullptr) return nullptr;
  }
  return k;
}

Key* MakeKey(Key* root, const std::vector<std::string>& parts, bool* created) {
  Key* k = root;
  for (const auto& p : parts) k = k->MakeSubkey(p, created);
  return k;
}

// Removes the key named by parts (not the root); false when it is absent.
bool RemoveKey(Key* root, const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  std::vector<std::string> parent_parts(parts.begin(), parts.end() - 1);
  Key* parent = FindKey(root, parent_parts);
  if (parent == nullptr) return false;
  return parent->RemoveSubkey(parts.back()) != nullptr;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  return a.empty() ? b : a + "\\" + b;
}

// The keys below key, parents first and siblings in their order, with
// paths that begin with path.
void CollectTree(const Key* key, const std::string& path, std::vector<RegKeyData>* out) {
  std::vector<std::pair<const Key*, std::string>> work;
  auto push_children = [&work](const Key* k, const std::string& p) {
    for (auto it = k->subkeys().rbegin(); it != k->subkeys().rend(); ++it) {
      work.emplace_back(it->get(), JoinPath(p, (*it)->name()));
    }
  };
  push_children(key, path);
  while (!work.empty()) {
    auto [k, p] = std::move(work.back());
    work.pop_back();
    out->push_back(RegKeyData{p, {k->values().begin(), k->values().end()}});
    push_children(k, p);
  }
}

std::string SerializeHive(const Key* root) {
  std::vector<RegKeyData> keys;
  CollectTree(root, "", &keys);
  return FormatHiveText(keys);
}

bool CheckPathParts(const std::vector<std::string>& parts) {
  return CheckRegKeyParts(parts, &tls_error);
}

bool CheckValueName(const std::string& name) { return CheckRegValueName(name, &tls_error); }

std::string AtLine(int line, const std::string& why) {
  return "line " + std::to_string(line) + ": " + why;
}

// Builds the tree of a hive file. Keys deeper or names longer than the
// writers allow are damage: such a hive was not written by them.
bool ParseHive(const std::string& bytes, Key* root, std::string* error) {
  RegTextFormat format;
  std::vector<RegTextEntry> entries;
  if (!ParseRegText(bytes, &format, &entries, error)) return false;
  if (format != RegTextFormat::kHive) {
    *error = "not a hive file";
    return false;
  }
  Key* current = nullptr;
  std::string why;
  for (const auto& e : entries) {
    switch (e.kind) {
      case RegTextEntry::kKey: {
        std::vector<std::string> parts = SplitRegPath(e.path);
        if (parts.empty()) {
          *error = AtLine(e.line, "empty key path");
          return false;
        }
        if (!CheckRegKeyLimits(parts, &why)) {
          *error = AtLine(e.line, why);
          return false;
        }
        current = MakeKey(root, parts, nullptr);
        break;
      }
      case RegTextEntry::kValue:
        if (current == nullptr) {
          *error = AtLine(e.line, "value before the first key");
          return false;
        }
        if (!CheckRegValueLimits(e.value.name, &why)) {
          *error = AtLine(e.line, why);
          return false;
        }
        current->SetValue(e.value);
        break;
      default:
        *error = AtLine(e.line, "deletion inside a hive");
        return false;
    }
  }
  return true;
}

// ---- The hive file ----

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtime_ns = -1;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) {
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

struct Hive {
  std::mutex mu;
  // The cached tree is the content of the file open as cache_fd at
  // cache_path; holding the file open keeps its inode number from being
  // given to a later hive.
  std::string cache_path;
  int cache_fd = -1;
  FileId cache_id;
  std::unique_ptr<Key> tree;

  void DropCache() {
    if (cache_fd >= 0) ::close(cache_fd);
    cache_fd = -1;
    cache_path.clear();
    tree.reset();
  }
};

// Never destroyed: threads that outlive main may still reach the registry
// while the process ends.
Hive& HiveOf(RegRoot root) {
  static Hive* hives = new Hive[2];
  return hives[root == RegRoot::kCurrentUser ? 0 : 1];
}

std::atomic<unsigned> temp_counter{0};

std::string TempNameBeside(const std::string& path, const char* tag) {
  return path + "." + tag + "." + std::to_string(::getpid()) + "." +
         std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

// Creates an empty hive unless one appeared meanwhile: the header goes to a
// private file which is then linked to the hive's name, so nobody ever sees
// a half-written hive.
RegResult CreateHiveFile(const std::string& path) {
  std::string folder = DirName(path);
  // The hives hold the user records: keep them to their owner.
  OsError e = MakePrivateDir(folder);
  if (e != 0) return FailOs("cannot create registry folder", folder, e);
  std::string temp = TempNameBeside(path, "new");
  std::unique_ptr<WritableFile> f;
  Env* env = Env::Current();
  e = env->NewWritableFile(temp, false, &f);
  if (e != 0) return FailOs("cannot create", temp, e);
  if (::chmod(temp.c_str(), 0600) != 0) e = errno;
  std::string header = std::string(kHiveHeader) + "\n";
  if (e == 0) e = f->Append(header.data(), header.size());
  if (e == 0) e = f->Sync();
  OsError c = f->Close();
  if (e == 0) e = c;
  if (e == 0) {
    e = env->LinkFile(temp, path);
    if (e == EEXIST) e = 0;
  }
  env->RemoveFile(temp);
  if (e != 0) return FailOs("cannot create", path, e);
  return RegResult::kOk;
}

bool ReadFd(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    off += n;
  }
}

// The work of one call: inspects or changes the tree; sets *changed when
// the hive must be rewritten. Runs with both locks held.
using HiveWork = std::function<RegResult(Key* tree, bool* changed)>;

// Opens the current hive file and locks it; *fd is -1 (and the result kOk)
// when there is no hive and create is false.
RegResult LockHiveFile(const std::string& path, bool write, bool create, int* fd,
                       struct stat* st) {
  *fd = -1;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
      int err = errno;
      if (err != ENOENT) return FailOs("cannot open", path, err);
      if (!create) return RegResult::kOk;
      RegResult r = CreateHiveFile(path);
      if (r != RegResult::kOk) return r;
      continue;
    }
    while (::flock(f, write ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        int err = errno;
        ::close(f);
        return FailOs("cannot lock", path, err);
      }
    }
    struct stat now;
    if (::fstat(f, st) == 0 && ::stat(path.c_str(), &now) == 0 && now.st_ino == st->st_ino &&
        now.st_dev == st->st_dev) {
      *fd = f;
      return RegResult::kOk;
    }
    // Renamed away while we waited: try again on the file now in its place.
    ::flock(f, LOCK_UN);
    ::close(f);
  }
  return Fail("registry hive keeps changing: " + path);
}

// Writes the tree as the new hive. On success the new file is left open in
// *new_fd (with its identity in *id) for the cache.
RegResult WriteHive(const std::string& path, const Key* tree, int* new_fd, FileId* id) {
  *new_fd = -1;
  std::string text = SerializeHive(tree);
  AtomicFile file(path, TempNameBeside(path, "write"));
  OsError e = file.Open();
  if (e != 0) return FailOs("cannot write", file.temp_path(), e);
  // Private before anything is written into it, whatever the umask; a
  // folder made looser meanwhile is tightened again.
  if (::chmod(file.temp_path().c_str(), 0600) != 0)
    return FailOs("cannot make private", file.temp_path(), errno);
  MakePrivateDir(DirName(path));
  e = file.Append(text.data(), text.size());
  if (e != 0) return FailOs("cannot write", file.temp_path(), e);
  int pin = ::open(file.temp_path().c_str(), O_RDONLY | O_CLOEXEC);
  e = file.Commit(true);
  if (e != 0) {
    if (pin >= 0) ::close(pin);
    return FailOs("cannot replace", path, e);
  }
  struct stat st;
  if (pin >= 0 && ::fstat(pin, &st) == 0) {
    *new_fd = pin;
    *id = IdOf(st);
  } else if (pin >= 0) {
    ::close(pin);
  }
  return RegResult::kOk;
}

RegResult RunOnHive(RegRoot root, bool write, const HiveWork& work) {
  Hive& hive = HiveOf(root);
  std::lock_guard<std::mutex> guard(hive.mu);
  std::string path = HivePath(root);
  int fd;
  struct stat st;
  RegResult r = LockHiveFile(path, write, false, &fd, &st);
  if (r != RegResult::kOk) return r;
  if (fd < 0) {
    // No hive yet: an empty registry. The file is created only when the
    // call really changes something.
    Key empty;
    bool changed = false;
    r = work(&empty, &changed);
    if (!write || !changed || r != RegResult::kOk) return r;
    r = LockHiveFile(path, write, true, &fd, &st);
    if (r != RegResult::kOk) return r;
  }

  FileId id = IdOf(st);
  if (hive.tree == nullptr || hive.cache_path != path || !(hive.cache_id == id)) {
    std::string bytes, error;
    auto tree = std::make_unique<Key>();
    if (!ReadFd(fd, &bytes)) {
      r = FailOs("cannot read", path, errno);
    } else if (!ParseHive(bytes, tree.get(), &error)) {
      r = Fail("damaged registry hive " + path + ": " + error);
    } else {
      hive.DropCache();
      hive.cache_path = path;
      hive.cache_fd = fd;
      hive.cache_id = id;
      hive.tree = std::move(tree);
    }
  }

  bool wrote = false;
  int new_fd = -1;
  FileId new_id;
  std::unique_ptr<Key> copy;
  if (r == RegResult::kOk) {
    bool changed = false;
    if (!write) {
      r = work(hive.tree.get(), &changed);
    } else {
      // Work on a copy, so that a failed write leaves the cache telling the
      // truth about the file on disk.
      copy = hive.tree->Clone();
      r = work(copy.get(), &changed);
      if (changed && r == RegResult::kOk) {
        r = WriteHive(path, copy.get(), &new_fd, &new_id);
        wrote = r == RegResult::kOk;
      }
    }
  }

  // The lock is given up only after the new hive is in place.
  ::flock(fd, LOCK_UN);
  bool fd_is_cache = hive.cache_fd == fd;
  if (wrote) {
    hive.DropCache();
    if (new_fd >= 0) {
      hive.cache_path = path;
      hive.cache_fd = new_fd;
      hive.cache_id = new_id;
      hive.tree = std::move(copy);
    }
  }
  if (!fd_is_cache) ::close(fd);
  return r;
}

}  // namespace

// ---- Public operations ----

std::string RegistryFolder() {
  std::string folder = GetEnvVar("VANDRO_REGISTRY");
  if (folder.empty()) {
    std::string config = GetEnvVar("XDG_CONFIG_HOME");
    if (config.empty()) config = HomeDir() + "/.config";
    folder = config + "/vandro-se/registry";
  }
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

const char* RegRootName(RegRoot root) {
  return root == RegRoot::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string HivePath(RegRoot root) {
  return RegistryFolder() + RegRootName(root) + ".reg";
}

const std::string& RegErrorText() { return tls_error; }

RegResult OpenRegKey(RegRoot root, const std::string& path) {
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, false, [&](Key* tree, bool*) {
    return FindKey(tree, parts) ? RegResult::kOk : RegResult::kKeyMissing;
  });
}

RegResult CreateRegKey(RegRoot root, const std::string& path, bool* created) {
  if (created) *created = false;
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Fail("empty key path");
  if (!CheckPathParts(parts)) return RegResult::kError;
  // Most calls find the key in place; only a missing key takes the write lock.
  if (OpenRegKey(root, path) == RegResult::kOk) return RegResult::kOk;
  return RunOnHive(root, true, [&](Key* tree, bool* changed) {
    MakeKey(tree, parts, changed);
    if (created) *created = *changed;
    return RegResult::kOk;
  });
}

RegResult ReadRegValue(RegRoot root, const std::string& path, const std::string& name,
                       RegValue* out) {
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    const RegValue* v = k->FindValue(name);
    if (v == nullptr) return RegResult::kValueMissing;
    *out = *v;
    return RegResult::kOk;
  });
}

RegResult WriteRegValue(RegRoot root, const std::string& path, const std::string& name,
                        uint32_t type, const std::string& data) {
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Fail("values live in keys, not in the hive root");
  if (!CheckValueName(name)) return RegResult::kError;
  return RunOnHive(root, true, [&](Key* tree, bool* changed) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    const RegValue* old = k->FindValue(name);
    if (old != nullptr && old->type == type && old->data == data) return RegResult::kOk;
    k->SetValue(RegValue{name, type, data});
    *changed = true;
    return RegResult::kOk;
  });
}

RegResult DeleteRegValue(RegRoot root, const std::string& path, const std::string& name) {
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, true, [&](Key* tree, bool* changed) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    if (!k->RemoveValue(name)) return RegResult::kValueMissing;
    *changed = true;
    return RegResult::kOk;
  });
}

RegResult DeleteRegKey(RegRoot root, const std::string& path) {
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Fail("the hive root cannot be removed");
  return RunOnHive(root, true, [&](Key* tree, bool* changed) {
    if (!RemoveKey(tree, parts)) return RegResult::kKeyMissing;
    *changed = true;
    return RegResult::kOk;
  });
}

RegResult ListRegValues(RegRoot root, const std::string& path, std::vector<RegValue>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    out->assign(k->values().begin(), k->values().end());
    return RegResult::kOk;
  });
}

RegResult ListRegSubkeys(RegRoot root, const std::string& path,
                         std::vector<std::string>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    for (const auto& s : k->subkeys()) out->push_back(s->name());
    return RegResult::kOk;
  });
}

RegResult ReadRegTree(RegRoot root, const std::string& path, std::vector<RegKeyData>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    std::string p;
    for (const auto& part : parts) p = JoinPath(p, part);
    if (!parts.empty()) out->push_back(RegKeyData{p, {k->values().begin(), k->values().end()}});
    CollectTree(k, p, out);
    return RegResult::kOk;
  });
}

RegResult ApplyRegEdits(RegRoot root, const std::vector<RegEdit>& edits) {
  // Each path is split and checked once, before the hive is touched.
  std::vector<std::vector<std::string>> parts(edits.size());
  bool have_key = false;
  for (size_t i = 0; i < edits.size(); ++i) {
    const RegEdit& e = edits[i];
    bool value_edit = e.op == RegEdit::kSetValue || e.op == RegEdit::kDeleteValue;
    if (value_edit && !CheckValueName(e.value.name)) return RegResult::kError;
    if (value_edit && e.path.empty()) {
      if (!have_key) return Fail("a value edit without a key before it");
      continue;
    }
    parts[i] = SplitRegPath(e.path);
    if (parts[i].empty()) return Fail("empty key path");
    if (!CheckPathParts(parts[i])) return RegResult::kError;
    have_key = true;
  }
  return RunOnHive(root, true, [&](Key* tree, bool* changed) {
    // The key of the latest edit that named one, found again only after a
    // deletion may have taken it away.
    const std::vector<std::string>* current_parts = nullptr;
    Key* current = nullptr;
    for (size_t i = 0; i < edits.size(); ++i) {
      const RegEdit& e = edits[i];
      if (!e.path.empty() || (e.op != RegEdit::kSetValue && e.op != RegEdit::kDeleteValue)) {
        current_parts = &parts[i];
        current = nullptr;
      }
      switch (e.op) {
        case RegEdit::kCreateKey:
          current = MakeKey(tree, *current_parts, changed);
          break;
        case RegEdit::kDeleteKey:
          if (RemoveKey(tree, *current_parts)) *changed = true;
          break;
        case RegEdit::kSetValue:
          if (current == nullptr) current = MakeKey(tree, *current_parts, changed);
          current->SetValue(e.value);
          *changed = true;
          break;
        case RegEdit::kDeleteValue:
          if (current == nullptr) current = FindKey(tree, *current_parts);
          if (current != nullptr && current->RemoveValue(e.value.name)) *changed = true;
          break;
      }
    }
    return RegResult::kOk;
  });
}

}  // namespace platform
