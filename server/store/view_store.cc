// View-level operations of the view definition file. Sections: names of
// sections and items; reading entries and lists; registration and the view
// list; header read and write; deletion; access levels.
#include "server/store/view_store.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/sjis.h"
#include "server/store/definition_store.h"
#include "server/engine/colon_list.h"
#include "server/engine/section_update.h"
#include "server/store/view_texts.h"
#include "server/locks/lock_table.h"

namespace viewfile {

namespace {

// Section whose "Data Source List" entry names every data source that has a registered view;
// RegisterView and UnregisterView keep it in step with each data source's own "View List".
const char kViewInformation[] = "View Information";
const char kDataSourceList[] = "Data Source List";
const char kViewList[] = "View List";

}  // namespace

// ---- Names ------------------------------------------------------------------

const char* Path() { return StorePath(kPathViewWork); }

// Keeps only the text after the last TAB, so "grp\tsales" yields "sales" and a name without a TAB
// is used whole.
std::string ViewPart(const char* name) {
  const char* tab = std::strrchr(name, '\t');  // a TAB is never a trail byte
  return tab != nullptr ? std::string(tab + 1) : std::string(name);
}

// For data source "ds1" and view "grp\tv1" this gives "ds1.v1". Every part section below is built
// on this string.
std::string ViewSection(const char* ds, const char* view) {
  return std::string(ds) + "." + ViewPart(view);
}

// Example: "Select.ds1.v1.orders". SelectColumnSection adds ".column" to it.
std::string SelectSection(const char* ds, const char* view, const char* table) {
  return "Select." + ViewSection(ds, view) + "." + table;
}

std::string SelectColumnSection(const char* ds, const char* view, const char* table,
                                const char* column) {
  return SelectSection(ds, view, table) + "." + column;
}

// digits holds "-32768" plus its terminator, the longest a 16-bit value prints.
std::string ConditionItem(int16_t number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%hd", number);
  return std::string(kTxtConditionWord) + digits;
}

std::string ConditionSection(const char* ds, const char* view, const std::string& item) {
  return "Condition." + ViewSection(ds, view) + "." + item;
}

std::string ExpressionSection(const char* ds, const char* view, const char* name) {
  return "Expression." + ViewSection(ds, view) + "." + name;
}

std::string RelationSection(const char* ds, const char* view, const std::string& pair) {
  return "Relation." + ViewSection(ds, view) + "." + pair;
}

// strnlen bounds each read to its field, so a field filled to its full width without a terminator
// is still taken whole. qualifier "t" and name "c" give "t.c".
std::string PairItem(const QualifiedName& q) {
  return std::string(q.qualifier, strnlen(q.qualifier, sizeof q.qualifier)) + "." +
         std::string(q.name, strnlen(q.name, sizeof q.name));
}

// ---- Reading ----------------------------------------------------------------

bool IsAbsence(Status s) {
  // These three statuses mean the file, section or key is not there. Readers below treat them as
  // an empty value, not as a failure.
  return s == kStatusOpenForRead || s == kStatusSectionNotFound || s == kStatusKeyNotFound;
}

namespace {

// load chooses whether SecLoad runs first. An absent value returns 0 with present false and status
// 0; the absence status goes to missing for callers that must fail on it.
int ReadValue(bool load, const std::string& section, const char* key, std::string* value,
              bool* present, Status* status, Status* missing = nullptr) {
  *status = 0;
  value->clear();
  *present = false;
  const char* path = Path();
  if (load && SecLoad(path, section.c_str(), status) != 0) return -1;
  // One buffer per thread, resized on every call, so concurrent readers on different threads do
  // not share it.
  thread_local std::string buffer;
  buffer.resize(kListValueSize);
  if (SecGetStr(path, section.c_str(), key, buffer.data(), buffer.size(), status) != 0) {
    if (!IsAbsence(*status)) return -1;
    if (missing != nullptr) *missing = *status;
    *status = 0;
    return 0;
  }
  // Only the text up to the first NUL is kept, not the whole buffer.
  value->assign(buffer.c_str());
  *present = true;
  return 0;
}

}  // namespace

int ReadEntry(const std::string& section, const char* key, std::string* value,
              bool* present, Status* status) {
  return ReadValue(true, section, key, value, present, status);
}

// An absent key fails here with the engine's absence status, where ReadEntry would return 0 with
// present false.
int ReadRequired(const std::string& section, const char* key, std::string* value,
                 Status* status) {
  bool present;
  Status missing = 0;
  if (ReadValue(true, section, key, value, &present, status, &missing) != 0) return -1;
  if (present) return 0;
  *status = missing;
  return -1;
}

// Skips SecLoad, so the section must already be loaded by an earlier ReadEntry on it.
// ReadViewHeader keeps that order.
int ReadLine(const std::string& section, const char* key, std::string* value,
             bool* present, Status* status) {
  return ReadValue(false, section, key, value, present, status);
}

// Text before the first colon is skipped, and each item must end with a colon. ":a:b:" gives
// {"a","b"}, "::" gives {""}, "a:b" gives nothing, and "" gives nothing.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  const char* p = platform::SjisFindChar(list.c_str(), ':');
  if (p == nullptr) return items;
  ++p;
  for (;;) {
    const char* colon = platform::SjisFindChar(p, ':');
    if (colon == nullptr) break;
    items.emplace_back(p, static_cast<size_t>(colon - p));
    p = colon + 1;
  }
  return items;
}

// The output is zeroed first, so both fields end NUL-terminated. An item longer than a field fails
// with kStatusListTooLong.
int SplitQualified(const std::string& item, QualifiedName* out, Status* status) {
  std::memset(out, 0, sizeof *out);
  // Only the first two dots count, each at a character boundary.
  auto find_dot = [&](size_t from) {
    for (size_t i = from; i < item.size(); ++i) {
      // A lead byte skips its trail byte too, so a trail byte equal to '.' is never taken as a
      // dot.
      if (platform::IsSjisLeadByte(static_cast<unsigned char>(item[i]))) {
        ++i;
        continue;
      }
      if (item[i] == '.') return i;
    }
    return std::string::npos;
  };
  std::string qualifier, name = item;
  size_t first = find_dot(0);
  if (first != std::string::npos) {
    size_t second = find_dot(first + 1);
    // The split is at the second dot if there is one, else at the first. "db.t.c" gives
    // ("db.t","c"), "t.c" gives ("t","c"), ".c" gives ("","c"), "c" gives ("","c") and "a.b.c.d"
    // gives ("a.b","c.d").
    size_t cut = second != std::string::npos ? second : first;
    qualifier = item.substr(0, cut);
    name = item.substr(cut + 1);
  }
  if (qualifier.size() >= sizeof out->qualifier || name.size() >= sizeof out->name) {
    *status = kStatusListTooLong;
    return -1;
  }
  std::memcpy(out->qualifier, qualifier.data(), qualifier.size());
  std::memcpy(out->name, name.data(), name.size());
  return 0;
}

// Works like atoi but saturates. Digits stop at the first non-digit, so "12:5" gives 12. The
// magnitude is capped at INT_MAX+1, so "-2147483648" gives INT_MIN and "99999999999" gives
// INT_MAX. An empty string gives 0.
int ParseInt(const char* s) {
  size_t i = 0;
  while (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')) ++i;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int64_t v = 0;
  for (; s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{INT_MAX} + 1) v = int64_t{INT_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

// The field is zeroed first, so whatever length SjisCutLength allows within width-1 bytes is
// followed by NULs.
void CopyField(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  size_t n = platform::SjisCutLength(text.data(), text.size(), width - 1);
  std::memcpy(field, text.data(), n);
}

int RemoveFromLineList(const std::string& section, const char* key, const char* item,
                       Status* status) {
  // An absent section, key or item becomes kStatusItemNotInList. Any other engine status is passed
  // on as it is.
  if (ListRemoveFromKey(Path(), section.c_str(), key, item, status) == 0) return 0;
  if (IsAbsence(*status)) *status = kStatusItemNotInList;
  return -1;
}

int DeleteSection(const std::string& section, Status* status) {
  return SecPut(Path(), section.c_str(), nullptr, nullptr, status);
}

// Reports the write's own failure after rolling back. Only when SecAbort itself fails does its
// status replace the original. The result is always -1.
int AbandonRewrite(Status* status) {
  Status failed = *status;
  Status abort_status = 0;
  if (SecAbort(&abort_status) != 0) {
    *status = abort_status;
    return -1;
  }
  *status = failed;
  return -1;
}

}  // namespace viewfile

using namespace viewfile;

// ---- Registration and the view list ------------------------------------------

int RegisterView(const char* ds, const char* view, Status* status) {
  *status = 0;
  // The list holds the view part only, so "grp\tv1" registers as "v1".
  const std::string name = ViewPart(view);
  const char* path = Path();
  // Both lists are header entries, read through the cache.
  std::string list;
  bool present;
  if (ReadEntry(ds, kViewList, &list, &present, status) != 0) return -1;
  int others = 0;
  bool listed = false;
  for (const std::string& item : Items(list)) {
    if (item == name) {
      listed = true;
    } else {
      ++others;
    }
  }
  // Only the other views count, so a view already listed in a full data source still passes, while
  // a new one fails.
  if (others >= kMaxViewsPerDataSource) {
    *status = kStatusDataSourceFull;
    return -1;
  }
  // Every part written registers its view again: a view that is listed
  // already costs no rewrite of the file.
  if (ReadEntry(kViewInformation, kDataSourceList, &list, &present, status) != 0) return -1;
  bool ds_listed = false;
  for (const std::string& item : Items(list)) ds_listed = ds_listed || item == ds;
  // Both lists are checked before any write. A view listed in both costs no file change.
  if (ds_listed && listed) return 0;
  // The data source is added before the view. If the second add fails, the data source stays
  // listed without this view.
  if (ListAddInSection(path, kViewInformation, kDataSourceList, ds, status) != 0) return -1;
  return ListAddInSection(path, ds, kViewList, name.c_str(), status);
}

int ReadViewList(const char* ds, std::vector<std::string>* views, Status* status) {
  *status = 0;
  views->clear();
  std::string list;
  bool present;
  if (ReadEntry(ds, kViewList, &list, &present, status) != 0) return -1;
  for (std::string& item : Items(list)) {
    // A name that does not fit kViewNameSlot fails the read, and the names taken before it stay in
    // views.
    if (item.size() >= kViewNameSlot) {
      *status = kStatusListTooLong;
      return -1;
    }
    views->push_back(std::move(item));
  }
  return 0;
}

// ---- Header ----------------------------------------------------------------

int ReadViewHeader(int32_t handle, const char* ds, const char* view, ViewHeader* header,
                   ColourList* colours, std::string* sql, Status* status) {
  *status = 0;
  *header = ViewHeader();
  // Outputs start at their defaults, so absent keys read as header defaults, no colours (all -1)
  // and empty SQL.
  colours->count = 0;
  for (int16_t& v : colours->values) v = -1;
  sql->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string section = ViewSection(ds, view);
  std::string value;
  bool present;

  if (ReadEntry(section, "Security", &value, &present, status) != 0) return -1;
  if (present) {
    // "Security" is "read:write:third". Missing fields keep their defaults, so "5:3" leaves third
    // unchanged.
    int32_t* levels[] = {&header->read_level, &header->write_level, &header->third};
    const char* p = value.c_str();
    for (int32_t* level : levels) {
      *level = ParseInt(p);
      p = platform::SjisFindChar(p, ':');
      if (p == nullptr) break;
      ++p;
    }
  }
  if (ReadEntry(section, "Group", &value, &present, status) != 0) return -1;
  if (present) header->group = static_cast<int16_t>(ParseInt(value.c_str()));

  if (ReadEntry(section, "BkColor", &value, &present, status) != 0) return -1;
  if (present) {
    const char* p = value.c_str();
    int n = 0;
    // At most kMaxColours values are read. If the first value is -1, the count is 0 whatever
    // follows, so "010:020" gives count 2 and "-01:020" gives count 0.
    while (n < kMaxColours) {
      colours->values[n++] = static_cast<int16_t>(ParseInt(p));
      p = platform::SjisFindChar(p, ':');
      if (p == nullptr) break;
      ++p;
    }
    colours->count = colours->values[0] == -1 ? 0 : n;
  }

  std::string select_list;
  // The section was loaded by the ReadEntry calls above, which ReadLine depends on.
  if (ReadLine(section, "@ Select List", &select_list, &present, status) != 0) return -1;
  if (ReadEntry(section, "SQL", &value, &present, status) != 0) return -1;
  if (present) {
    // The writer stored every space, TAB, CR and LF as ';'. All of these, and any ';' the SQL had,
    // come back as spaces.
    for (char& c : value)
      if (c == ';') c = ' ';
    *sql = value;
  }
  for (const std::string& item : Items(select_list)) {
    QualifiedName q;
    if (SplitQualified(item, &q, status) != 0) return -1;
    header->select_columns.push_back(q);
  }
  std::string table_list;
  // On a failure here or below, the select columns are cleared. Tables already pushed stay in
  // select_tables.
  if (ReadLine(section, "@ Select Table List", &table_list, &present, status) != 0) {
    header->select_columns.clear();
    return -1;
  }
  for (std::string& table : Items(table_list)) {
    if (table.size() >= kTableNameSlot) {
      header->select_columns.clear();
      *status = kStatusListTooLong;
      return -1;
    }
    header->select_tables.push_back(std::move(table));
  }
  return 0;
}

namespace {

bool IsNoneOrZero(int32_t v) { return v == 0 || v == -1; }

// The header line's entries, in the order they are written.
int WriteHeaderEntries(const char* path, const char* section, const ViewHeader& header,
                       const ColourList* colours, const char* sql, Status* status) {
  // Levels of 0 and -1 both mean none. 0,-1,0 removes "Security", and 2,0,0 writes "2:0:0".
  if (!IsNoneOrZero(header.read_level) || !IsNoneOrZero(header.write_level) ||
      !IsNoneOrZero(header.third)) {
    char security[40];
    std::snprintf(security, sizeof security, "%d:%d:%d", header.read_level,
                  header.write_level, header.third);
    if (SecPutHeld(path, section, "Security", security, status) != 0) return -1;
  } else if (SecPutHeld(path, section, "Security", nullptr, status) != 0) {
    return -1;
  }
  // Group follows the same rule: 0 or -1 removes the key.
  if (IsNoneOrZero(header.group)) {
    if (SecPutHeld(path, section, "Group", nullptr, status) != 0) return -1;
  } else if (SecPutShortHeld(path, section, "Group", header.group, status) != 0) {
    return -1;
  }
  // Null colours or a count of 0 leave any stored "BkColor" as it is. The key is not removed.
  if (colours != nullptr && colours->count > 0) {
    // Each value in full ("%03d" pads to three digits but never cuts), so
    // that every 16-bit value reads back as itself.
    std::string text;
    int n = colours->count < kMaxColours ? colours->count : kMaxColours;
    for (int i = 0; i < n; ++i) {
      char one[16];
      // 5 becomes "005", -1 becomes "-01" and 1234 stays "1234". Later values get a leading colon,
      // so {5,20} is "005:020".
      std::snprintf(one, sizeof one, i == 0 ? "%03d" : ":%03d",
                    static_cast<int>(colours->values[i]));
      text += one;
    }
    if (SecPutHeld(path, section, "BkColor", text.c_str(), status) != 0) return -1;
  }
  std::string stored = sql != nullptr ? sql : "";
  // Example: "SELECT a\nFROM t" is stored as "SELECT;a;FROM;t". ReadViewHeader turns the
  // semicolons back into spaces.
  for (char& c : stored)
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') c = ';';
  return SecPutHeld(path, section, "SQL", stored.c_str(), status);
}

}  // namespace

// header is dereferenced, so it must not be null. Registration is its own file change and stays in
// place if the header write fails.
int StoreViewHeader(int32_t handle, const char* ds, const char* view,
                    const ViewHeader* header, const ColourList* colours, const char* sql,
                    Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (RegisterView(ds, view, status) != 0) return -1;
  const std::string section = ViewSection(ds, view);
  const char* path = Path();
  // The entries are written with the Held calls between SecBegin and SecCommit. If any of them
  // fails, AbandonRewrite calls SecAbort in place of the commit.
  if (SecBegin(path, section.c_str(), status) != 0) return -1;
  if (WriteHeaderEntries(path, section.c_str(), *header, colours, sql, status) != 0) {
    return AbandonRewrite(status);
  }
  return SecCommit(path, section.c_str(), status);
}

// ---- Deletion --------------------------------------------------------------

int UnregisterView(const char* ds, const char* view, Status* status) {
  *status = 0;
  const std::string section = ViewSection(ds, view);
  const char* path = Path();
  std::string list;
  bool present;
  // The view section goes first. A failure after this step leaves the view listed without its
  // section.
  if (DeleteSection(section, status) != 0) return -1;
  const std::string name = ViewPart(view);
  if (ListRemoveInSection(path, ds, kViewList, name.c_str(), status) != 0) return -1;
  if (ReadEntry(ds, kViewList, &list, &present, status) != 0) return -1;
  // The data source's own section and its place in "Data Source List" go only once its last view
  // is gone.
  if (Items(list).empty()) {
    if (DeleteSection(ds, status) != 0) return -1;
    if (ListRemoveInSection(path, kViewInformation, kDataSourceList, ds, status) != 0) {
      return -1;
    }
  }
  return 0;
}

// ---- Access levels -----------------------------------------------------------

int ReadViewAccess(const char* ds, const char* view, ViewAccessRecord* access,
                   Status* status) {
  *status = 0;
  std::memset(access, 0, sizeof *access);
  const std::string section = ViewSection(ds, view);
  const char* path = Path();
  // Unlike ReadViewHeader, a missing section or "Security" key fails here with the engine status.
  if (SecLoad(path, section.c_str(), status) != 0) return -1;
  thread_local std::string value;
  value.resize(kValueBufferSize);
  if (SecGetStr(path, section.c_str(), "Security", value.data(), value.size(), status) != 0) {
    return -1;
  }
  access->read_level = ParseInt(value.c_str());
  const char* colon = platform::SjisFindChar(value.c_str(), ':');
  // Only the first two fields are read. "4:2:0" gives read 4 and write 2, and "4" gives write 0.
  access->write_level = colon != nullptr ? ParseInt(colon + 1) : 0;
  return 0;
}
