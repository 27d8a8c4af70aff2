// The registry hive store.
//
// Sections: names and paths, the key tree, the hive file (locking, cache,
// atomic rewrite), and the public operations built on one locked step each.
// The text of hives and .reg files is reg_text.cc's.
#include "platform/registry.h"

#include <atomic>
#include <cerrno>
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
#include "platform/thread.h"

namespace platform {

namespace {


// The text of this thread's last public call (RegErrorText).
thread_local std::string tls_error;

RegStatus Fail(const std::string& text) { return RegStatus::Error(text); }

RegStatus FailOs(const std::string& what, const std::string& path, OsError err) {
  return RegStatus::Error(what + " " + path + ": " + OsErrorText(err), err);
}

// Every public call ends here, so that RegErrorText tells of the last one.
RegStatus Answer(RegStatus status) {
  tls_error = status.text();
  return status;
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

RegStatus CheckPathParts(const std::vector<std::string>& parts) {
  std::string why;
  return CheckRegKeyParts(parts, &why) ? RegStatus() : Fail(why);
}

RegStatus CheckValueName(const std::string& name) {
  std::string why;
  return CheckRegValueName(name, &why) ? RegStatus() : Fail(why);
}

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

struct Hive {
  std::mutex mu;
  // The cached tree is the content of cache_file, found at cache_path when
  // it was read; holding the file open keeps its inode number from being
  // given to a later hive.
  std::string cache_path;
  std::unique_ptr<SequentialFile> cache_file;
  FileIdentity cache_id;
  std::unique_ptr<Key> tree;

  void DropCache() {
    cache_file.reset();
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
  return path + "." + tag + "." + std::to_string(CurrentProcessId()) + "." +
         std::to_string(temp_counter.fetch_add(1)) + ".tmp";
}

// Creates an empty hive unless one appeared meanwhile: the header goes to a
// private file which is then linked to the hive's name, so nobody ever sees
// a half-written hive.
RegStatus CreateHiveFile(Env* env, const std::string& path) {
  std::string folder = DirName(path);
  // The hives hold the user records: keep them to their owner.
  OsError e = MakePrivateDir(folder);
  if (e != 0) return FailOs("cannot create registry folder", folder, e);
  std::string temp = TempNameBeside(path, "new");
  std::unique_ptr<WritableFile> f;
  e = env->NewWritableFile(temp, false, &f);
  if (e != 0) return FailOs("cannot create", temp, e);
  e = env->MakeFilePrivate(temp);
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
  return RegStatus();
}

// The work of one call: inspects or changes the tree; sets *changed when
// the hive must be rewritten. Runs with both locks held.
using HiveWork = std::function<RegResult(Key* tree, bool* changed)>;

// Opens the current hive file and locks it, with its identity in *id;
// *file stays null (and the status ok) when there is no hive and create is
// false.
RegStatus LockHiveFile(Env* env, const std::string& path, bool write, bool create,
                       std::unique_ptr<SequentialFile>* file, FileIdentity* id) {
  file->reset();
  const LockMode mode = write ? LockMode::kExclusive : LockMode::kShared;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    std::unique_ptr<SequentialFile> f;
    OsError e = env->LockFile(path, mode, &f);
    if (e == ENOENT) {
      if (!create) return RegStatus();
      RegStatus r = CreateHiveFile(env, path);
      if (!r.ok()) return r;
      continue;
    }
    if (e != 0) return FailOs("cannot open and lock", path, e);
    FileIdentity now;
    e = f->Identify(id);
    if (e != 0) return FailOs("cannot look at", path, e);
    e = env->GetFileIdentity(path, &now);
    if (e == 0 && now.inode == id->inode && now.device == id->device) {
      *file = std::move(f);
      return RegStatus();
    }
    if (e != 0 && e != ENOENT) return FailOs("cannot look at", path, e);
    // Renamed away or removed while we waited: try again on the file now in
    // its place.
  }
  return Fail("registry hive keeps changing: " + path);
}

// Writes the tree as the new hive. On success the new file is left open in
// *pin (with its identity in *id) for the cache.
RegStatus WriteHive(Env* env, const std::string& path, const Key* tree,
                    std::unique_ptr<SequentialFile>* pin, FileIdentity* id) {
  pin->reset();
  std::string text = SerializeHive(tree);
  AtomicFile file(path, TempNameBeside(path, "write"));
  OsError e = file.Open();
  if (e != 0) return FailOs("cannot write", file.temp_path(), e);
  // Private before anything is written into it, whatever the umask; a
  // folder made looser meanwhile is tightened again.
  e = env->MakeFilePrivate(file.temp_path());
  if (e != 0) return FailOs("cannot make private", file.temp_path(), e);
  MakePrivateDir(DirName(path));
  e = file.Append(text.data(), text.size());
  if (e != 0) return FailOs("cannot write", file.temp_path(), e);
  std::unique_ptr<SequentialFile> opened;
  if (env->NewSequentialFile(file.temp_path(), &opened) != 0) opened.reset();
  e = file.Commit(true);
  if (e != 0) return FailOs("cannot replace", path, e);
  if (opened && opened->Identify(id) == 0) *pin = std::move(opened);
  return RegStatus();
}

RegStatus RunOnHive(RegRoot root, bool write, const HiveWork& work) {
  Hive& hive = HiveOf(root);
  std::lock_guard<std::mutex> guard(hive.mu);
  Env* env = Env::Current();
  std::string path = HivePath(root);
  std::unique_ptr<SequentialFile> file;
  FileIdentity id;
  RegStatus r = LockHiveFile(env, path, write, false, &file, &id);
  if (!r.ok()) return r;
  if (file == nullptr) {
    // No hive yet: an empty registry. The file is created only when the
    // call really changes something.
    Key empty;
    bool changed = false;
    r = work(&empty, &changed);
    if (!write || !changed || !r.ok()) return r;
    r = LockHiveFile(env, path, write, true, &file, &id);
    if (!r.ok()) return r;
  }

  bool keep_as_cache = false;
  if (hive.tree == nullptr || hive.cache_path != path || !(hive.cache_id == id)) {
    std::string bytes, error;
    auto tree = std::make_unique<Key>();
    if (OsError e = ReadWholeFile(file.get(), &bytes); e != 0) {
      r = FailOs("cannot read", path, e);
    } else if (!ParseHive(bytes, tree.get(), &error)) {
      r = Fail("damaged registry hive " + path + ": " + error);
    } else {
      hive.DropCache();
      hive.cache_path = path;
      hive.cache_id = id;
      hive.tree = std::move(tree);
      keep_as_cache = true;
    }
  }

  bool wrote = false;
  std::unique_ptr<SequentialFile> new_file;
  FileIdentity new_id;
  std::unique_ptr<Key> copy;
  if (r.ok()) {
    bool changed = false;
    if (!write) {
      r = work(hive.tree.get(), &changed);
    } else {
      // Work on a copy, so that a failed write leaves the cache telling the
      // truth about the file on disk.
      copy = hive.tree->Clone();
      r = work(copy.get(), &changed);
      if (changed && r.ok()) {
        r = WriteHive(env, path, copy.get(), &new_file, &new_id);
        wrote = r.ok();
      }
    }
  }

  // The lock is given up only after the new hive is in place.
  file->Unlock();
  if (wrote) {
    hive.DropCache();
    keep_as_cache = false;
    if (new_file != nullptr) {
      hive.cache_path = path;
      hive.cache_file = std::move(new_file);
      hive.cache_id = new_id;
      hive.tree = std::move(copy);
    }
  }
  if (keep_as_cache) hive.cache_file = std::move(file);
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

RegStatus RegStatus::Error(std::string text, OsError os_error) {
  RegStatus s(RegResult::kError);
  s.text_ = std::move(text);
  s.os_error_ = os_error;
  return s;
}

const std::string& RegErrorText() { return tls_error; }

RegStatus OpenRegKey(RegRoot root, const std::string& path) {
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, false, [&](Key* tree, bool*) {
    return FindKey(tree, parts) ? RegResult::kOk : RegResult::kKeyMissing;
  }));
}

RegStatus CreateRegKey(RegRoot root, const std::string& path, bool* created) {
  if (created) *created = false;
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Answer(Fail("empty key path"));
  if (RegStatus s = CheckPathParts(parts); !s.ok()) return Answer(s);
  // Most calls find the key in place; only a missing key takes the write lock.
  if (OpenRegKey(root, path) == RegResult::kOk) return RegStatus();
  return Answer(RunOnHive(root, true, [&](Key* tree, bool* changed) {
    MakeKey(tree, parts, changed);
    if (created) *created = *changed;
    return RegResult::kOk;
  }));
}

RegStatus ReadRegValue(RegRoot root, const std::string& path, const std::string& name,
                       RegValue* out) {
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    const RegValue* v = k->FindValue(name);
    if (v == nullptr) return RegResult::kValueMissing;
    *out = *v;
    return RegResult::kOk;
  }));
}

RegStatus WriteRegValue(RegRoot root, const std::string& path, const std::string& name,
                        uint32_t type, const std::string& data) {
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Answer(Fail("values live in keys, not in the hive root"));
  if (RegStatus s = CheckValueName(name); !s.ok()) return Answer(s);
  return Answer(RunOnHive(root, true, [&](Key* tree, bool* changed) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    const RegValue* old = k->FindValue(name);
    if (old != nullptr && old->type == type && old->data == data) return RegResult::kOk;
    k->SetValue(RegValue{name, type, data});
    *changed = true;
    return RegResult::kOk;
  }));
}

RegStatus DeleteRegValue(RegRoot root, const std::string& path, const std::string& name) {
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, true, [&](Key* tree, bool* changed) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    if (!k->RemoveValue(name)) return RegResult::kValueMissing;
    *changed = true;
    return RegResult::kOk;
  }));
}

RegStatus DeleteRegKey(RegRoot root, const std::string& path) {
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) return Answer(Fail("the hive root cannot be removed"));
  return Answer(RunOnHive(root, true, [&](Key* tree, bool* changed) {
    if (!RemoveKey(tree, parts)) return RegResult::kKeyMissing;
    *changed = true;
    return RegResult::kOk;
  }));
}

RegStatus ListRegValues(RegRoot root, const std::string& path, std::vector<RegValue>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    out->assign(k->values().begin(), k->values().end());
    return RegResult::kOk;
  }));
}

RegStatus ListRegSubkeys(RegRoot root, const std::string& path,
                         std::vector<std::string>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    for (const auto& s : k->subkeys()) out->push_back(s->name());
    return RegResult::kOk;
  }));
}

RegStatus ReadRegTree(RegRoot root, const std::string& path, std::vector<RegKeyData>* out) {
  out->clear();
  std::vector<std::string> parts = SplitRegPath(path);
  return Answer(RunOnHive(root, false, [&](Key* tree, bool*) {
    Key* k = FindKey(tree, parts);
    if (k == nullptr) return RegResult::kKeyMissing;
    std::string p;
    for (const auto& part : parts) p = JoinPath(p, part);
    if (!parts.empty()) out->push_back(RegKeyData{p, {k->values().begin(), k->values().end()}});
    CollectTree(k, p, out);
    return RegResult::kOk;
  }));
}

RegStatus ApplyRegEdits(RegRoot root, const std::vector<RegEdit>& edits) {
  // Each path is split and checked once, before the hive is touched.
  std::vector<std::vector<std::string>> parts(edits.size());
  bool have_key = false;
  for (size_t i = 0; i < edits.size(); ++i) {
    const RegEdit& e = edits[i];
    bool value_edit = e.op == RegEdit::kSetValue || e.op == RegEdit::kDeleteValue;
    if (value_edit) {
      if (RegStatus s = CheckValueName(e.value.name); !s.ok()) return Answer(s);
    }
    if (value_edit && e.path.empty()) {
      if (!have_key) return Answer(Fail("a value edit without a key before it"));
      continue;
    }
    parts[i] = SplitRegPath(e.path);
    if (parts[i].empty()) return Answer(Fail("empty key path"));
    if (RegStatus s = CheckPathParts(parts[i]); !s.ok()) return Answer(s);
    have_key = true;
  }
  return Answer(RunOnHive(root, true, [&](Key* tree, bool* changed) {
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
  }));
}

}  // namespace platform
