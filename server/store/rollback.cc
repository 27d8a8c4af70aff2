// Per-object roll-back of the working copies: one data source, or one view
// by the name the lock table keeps, back to what the stored file holds.
//
// Sections: the two files as lists of sections; which sections and list
// items belong to an object; the comparison; the roll-back.
//
// The working copy is the complement of the stored file byte for byte until
// it is edited, so both are compared and spliced as raw bytes (CR LF line
// ends, as on disk). The object's sections of the working copy give way to
// those of the stored file; the items that list the object ("Data Source
// List", a data source's "View List") follow the stored file. Everything
// else of the working copy, other clients' edits included, stays. The new
// working copy replaces the old one in one step under SectionMutex, and the
// engine's change count of the file moves, so every session reads it anew.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/sjis.h"
#include "server/engine/section_file.h"
#include "server/engine/store_paths.h"
#include "server/store/definition_store.h"

namespace {

// ---- The files as sections -------------------------------------------------

struct Section {
  std::string name;     // between "[" and "]"
  std::string entries;  // the header line after "[name]", without its line end
  std::string body;     // the key lines up to the next header, line ends kept
  std::string line_end; // of the header line ("\r\n", "\n" or "" at the end)
  std::string Text() const { return "[" + name + "]" + entries + line_end + body; }
};

struct SectionFile {
  std::string preamble;  // lines before the first header
  std::vector<Section> sections;
  std::string Text() const {
    std::string out = preamble;
    for (const Section& s : sections) out += s.Text();
    return out;
  }
  const Section* Find(const std::string& name) const {
    for (const Section& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
};

// A header line "[name]" or "[name]\t\tkey=value...": the name runs to the
// "]" that ends the line or precedes the entries. Section names are
// Shift-JIS; "]" can be the second byte of a character, so only a "]" that
// starts a character counts.
bool ParseHeader(std::string_view line, Section* out) {
  if (line.empty() || line[0] != '[') return false;
  for (size_t i = 1; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (platform::IsSjisLeadByte(c)) {
      ++i;
      continue;
    }
    if (c != ']') continue;
    std::string_view rest = line.substr(i + 1);
    if (rest.empty() || rest.substr(0, 2) == "\t\t") {
      out->name = std::string(line.substr(1, i - 1));
      out->entries = std::string(rest);
      return true;
    }
  }
  return false;
}

SectionFile Split(const std::string& bytes) {
  SectionFile f;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t next = nl == std::string::npos ? bytes.size() : nl + 1;
    std::string_view line(bytes.data() + pos, next - pos);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    Section s;
    if (ParseHeader(bare, &s)) {
      s.line_end = std::string(line.substr(bare.size()));
      f.sections.push_back(std::move(s));
    } else if (f.sections.empty()) {
      f.preamble.append(line);
    } else {
      f.sections.back().body.append(line);
    }
    pos = next;
  }
  return f;
}

// ---- Header entries and colon lists ------------------------------------------

// The value of a header entry, and whether it is there.
bool EntryValue(const Section& s, const std::string& key, std::string* value) {
  const std::string want = "\t\t" + key + "=";
  size_t at = 0;
  while ((at = s.entries.find(want, at)) != std::string::npos) {
    size_t from = at + want.size();
    size_t end = s.entries.find("\t\t", from);
    *value = s.entries.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
  }
  return false;
}

// Sets (or with "" removes) a header entry, keeping the others in place.
void SetEntry(Section* s, const std::string& key, const std::string& value) {
  const std::string want = "\t\t" + key + "=";
  size_t at = s->entries.find(want);
  if (at != std::string::npos) {
    size_t end = s->entries.find("\t\t", at + want.size());
    s->entries.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  if (value.empty()) return;
  std::string entry = want + value;
  if (at == std::string::npos || at > s->entries.size()) at = s->entries.size();
  s->entries.insert(at, entry);
}

// Items of ":a:b:" (':' never is the second byte of a Shift-JIS character).
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t colon = list.find(':', pos);
    if (colon == std::string::npos) colon = list.size();
    if (colon > pos) out.push_back(list.substr(pos, colon - pos));
    pos = colon + 1;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& items) {
  if (items.empty()) return std::string();
  std::string out = ":";
  for (const std::string& i : items) out += i + ":";
  return out;
}

bool Listed(const SectionFile& f, const std::string& section, const std::string& key,
            const std::string& item) {
  const Section* s = f.Find(section);
  std::string list;
  if (s == nullptr || !EntryValue(*s, key, &list)) return false;
  auto items = Items(list);
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Makes item listed (want) or not in a header-entry list; a section made
// for it goes at the end.
void SetListed(SectionFile* f, const std::string& section, const std::string& key,
               const std::string& item, bool want) {
  if (want == Listed(*f, section, key, item)) return;
  auto it = std::find_if(f->sections.begin(), f->sections.end(),
                         [&](const Section& s) { return s.name == section; });
  if (it == f->sections.end()) {
    Section s;
    s.name = section;
    s.line_end = "\r\n";
    f->sections.push_back(std::move(s));
    it = f->sections.end() - 1;
  }
  std::string list;
  EntryValue(*it, key, &list);
  std::vector<std::string> items = Items(list);
  items.erase(std::remove(items.begin(), items.end(), item), items.end());
  if (want) items.push_back(item);
  SetEntry(&*it, key, Joined(items));
}

// ---- What belongs to an object -----------------------------------------------

constexpr char kViewInformation[] = "View Information";
constexpr char kDsInformation[] = "Data Source Information";
constexpr char kDataSourceList[] = "Data Source List";
constexpr char kViewList[] = "View List";

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> UnionOfLists(const SectionFile& a, const SectionFile& b,
                                      const char* section, const char* key) {
  std::vector<std::string> out;
  for (const SectionFile* f : {&a, &b}) {
    const Section* s = f->Find(section);
    std::string list;
    if (s == nullptr || !EntryValue(*s, key, &list)) continue;
    for (std::string& i : Items(list))
      if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(std::move(i));
  }
  return out;
}

// The object's sections and list items in the two files.
class ObjectScope {
 public:
  ObjectScope(int kind, const std::string& name, const SectionFile& work,
              const SectionFile& stored)
      : kind_(kind) {
    if (kind == kKindDataSources) {
      name_ = name;
      others_ = UnionOfLists(work, stored, kDsInformation, kDataSourceList);
    } else {
      // Sections carry only the part after the last TAB of a view name.
      size_t tab = name.rfind('\t');
      name_ = tab == std::string::npos ? name : name.substr(tab + 1);
      data_sources_ = UnionOfLists(work, stored, kViewInformation, kDataSourceList);
    }
  }

  bool Owns(const std::string& section) const {
    if (kind_ == kKindDataSources) {
      if (section != name_ && !StartsWith(section, name_ + ".")) return false;
      // "A.B" may be a data source of its own rather than a table of "A".
      for (const std::string& other : others_) {
        if (other.size() > name_.size() && StartsWith(other, name_ + ".") &&
            (section == other || StartsWith(section, other + ".")))
          return false;
      }
      return true;
    }
    for (const std::string& ds : data_sources_) {
      const std::string mid = ds + "." + name_;
      if (section == mid) return true;
      for (const char* part : {"Select.", "Condition.", "Expression.", "Relation."})
        if (StartsWith(section, part + mid + ".")) return true;
    }
    return false;
  }

  // The list items that name the object, as (section, key, item).
  struct Listing {
    std::string section, key, item;
  };
  std::vector<Listing> Listings() const {
    if (kind_ == kKindDataSources) return {{kDsInformation, kDataSourceList, name_}};
    std::vector<Listing> out;
    for (const std::string& ds : data_sources_) out.push_back({ds, kViewList, name_});
    return out;
  }

  std::vector<std::string> OwnedTexts(const SectionFile& f) const {
    std::vector<std::string> out;
    for (const Section& s : f.sections)
      if (Owns(s.name)) out.push_back(s.Text());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  int kind_;
  std::string name_;
  std::vector<std::string> others_;        // data sources
  std::vector<std::string> data_sources_;  // of views
};

// ---- Reading, comparing and rolling back ---------------------------------------

// The working copy and the plain text of the stored file (a missing stored
// file reads as empty, as when the working copy was made).
int ReadBoth(int kind, std::string* work, std::string* stored, Status* status) {
  const char* work_path = StorePath(WorkSlot(kind));
  const char* stored_path = StorePath(StoredSlot(kind));
  if (work_path[0] == '\0') {
    *status = kStatusUnknownHandle;
    return -1;
  }
  if (platform::ReadWholeFile(work_path, work) != 0) {
    *status = kStatusReadError;
    return -1;
  }
  stored->clear();
  if (platform::Env::Current()->FileExists(stored_path) &&
      platform::ReadWholeFile(stored_path, stored) != 0) {
    *status = kStatusReadError;
    return -1;
  }
  for (char& c : *stored) c = static_cast<char>(~c);
  return 0;
}

bool Differs(const ObjectScope& scope, const SectionFile& work, const SectionFile& stored) {
  if (scope.OwnedTexts(work) != scope.OwnedTexts(stored)) return true;
  for (const auto& l : scope.Listings())
    if (Listed(work, l.section, l.key, l.item) != Listed(stored, l.section, l.key, l.item))
      return true;
  return false;
}

// A view's data source whose last view the roll-back took away goes with
// it, as when its last view is deleted; one that has a view again is listed.
void TidyDataSources(const std::vector<std::string>& changed, SectionFile* work) {
  for (const std::string& ds : changed) {
    auto it = std::find_if(work->sections.begin(), work->sections.end(),
                           [&](const Section& s) { return s.name == ds; });
    std::string list;
    bool has_views = it != work->sections.end() && EntryValue(*it, kViewList, &list) &&
                     !Items(list).empty();
    if (!has_views && it != work->sections.end() && it->body.empty()) {
      SetEntry(&*it, kViewList, "");
      if (it->entries.empty()) work->sections.erase(it);
    }
    SetListed(work, kViewInformation, kDataSourceList, ds, has_views);
  }
}

// The working copy with the object as the stored file has it.
SectionFile RolledBack(const ObjectScope& scope, const SectionFile& work,
                       const SectionFile& stored, int kind) {
  SectionFile out;
  out.preamble = work.preamble;
  bool placed = false;
  auto place_stored = [&] {
    for (const Section& s : stored.sections)
      if (scope.Owns(s.name)) out.sections.push_back(s);
    placed = true;
  };
  for (const Section& s : work.sections) {
    if (!scope.Owns(s.name)) {
      out.sections.push_back(s);
    } else if (!placed) {
      place_stored();  // where the object's first section was
    }
  }
  if (!placed) place_stored();
  std::vector<std::string> changed;  // sections whose list changed
  for (const auto& l : scope.Listings()) {
    bool want = Listed(stored, l.section, l.key, l.item);
    if (want != Listed(out, l.section, l.key, l.item)) changed.push_back(l.section);
    SetListed(&out, l.section, l.key, l.item, want);
  }
  if (kind == kKindViews) TidyDataSources(changed, &out);
  return out;
}

}  // namespace

bool StoreHasUncommittedEdits(DefinitionKind kind, const std::string& name) {
  MutexHandle mu = SectionMutexHandle();
  Status st = 0;
  if (mu == nullptr || MutexWait(mu, &st) != 0) return false;
  std::string work, stored;
  bool differs = false;
  if (ReadBoth(kind, &work, &stored, &st) == 0) {
    SectionFile w = Split(work), s = Split(stored);
    differs = Differs(ObjectScope(kind, name, w, s), w, s);
  }
  ReleaseSectionMutex(0, &st);
  return differs;
}

int StoreRollBackObject(DefinitionKind kind, const std::string& name, bool* discarded,
                        Status* status) {
  *status = 0;
  *discarded = false;
  MutexHandle mu = SectionMutexHandle();
  if (mu == nullptr) return 0;  // the store is not running: nothing to drop
  if (MutexWait(mu, status) != 0) return -1;
  std::string work, stored;
  int r = ReadBoth(kind, &work, &stored, status);
  if (r == 0) {
    SectionFile w = Split(work), s = Split(stored);
    ObjectScope scope(kind, name, w, s);
    if (Differs(scope, w, s)) {
      const std::string path = StorePath(WorkSlot(kind));
      std::string text = RolledBack(scope, w, s, kind).Text();
      platform::AtomicFile file(path, path + ".$S$");
      platform::OsError e = file.Open();
      if (e == 0) e = file.Append(text.data(), text.size());
      if (e == 0) e = file.Commit(/*sync=*/false);
      if (e != 0) {
        *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusWriteError;
        r = -1;
      } else {
        NoteFileChanged(path);
        *discarded = true;
      }
    }
  }
  return ReleaseSectionMutex(r, status);
}
