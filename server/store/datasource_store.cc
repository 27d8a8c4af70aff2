// The data-source description file. Sections: names and helpers; reads;
// registration and writes; deletions; the snapshot.
#include "server/store/datasource_store.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "platform/env.h"
#include "platform/text_file.h"
#include "server/core/sync.h"
#include "server/engine/colon_list.h"
#include "server/engine/ifm_heap.h"
#include "server/engine/section_update.h"
#include "server/engine/store_paths.h"
#include "server/engine/thread_context.h"
#include "server/locks/lock_table.h"
#include "server/store/name_rules.h"

namespace {

// ---- Names and helpers -----------------------------------------------------

constexpr const char* kInfoSection = "Data Source Information";
// The snapshot reads the table list, colour, level and caption from a section's header line as
// "\t\tkey=value", and the column list from a line of its own below the table's header.
constexpr const char* kKeyDsList = "Data Source List";
constexpr const char* kKeyTableList = "Data Source Table List";
constexpr const char* kKeyColour = "BkColor";
constexpr const char* kKeyColumnList = "@ Data Source Column List";
constexpr const char* kKeyLevel = "Security";
constexpr const char* kKeyCaption = "Button Name";

const char* WorkPath() { return StorePath(kPathDsWork); }

// Section("A", "T", "C") is "A.T.C" and Section("A", "T") is "A.T"; a column without a table would
// give "A.C", which DsWritable refuses before any write.
std::string Section(const char* ds, const char* table = nullptr,
                    const char* column = nullptr) {
  std::string s = ds;
  if (table != nullptr) (s += '.') += table;
  if (column != nullptr) (s += '.') += column;
  return s;
}

// A missing file, section or key: the engine's "not there".
bool IsAbsence(Status s) {
  return s == kStatusOpenForRead || s == kStatusSectionNotFound || s == kStatusKeyNotFound;
}

// Level 0 and -1 both mean "none": the key goes.
bool NoLevel(int32_t level) { return level == 0 || level == -1; }

// A copy of a fixed-width text field that is always terminated.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte without a terminator still gives
  // exactly N characters.
  return std::string(field, strnlen(field, N));
}

IfmBlock<char> NewListBuffer(Status* status) {
  // On failure only the status is set; the caller sees the empty block and returns -1.
  IfmBlock<char> b(static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kListValueSize)));
  if (!b) *status = kStatusIfmNoMemory;
  return b;
}

// Ends an open rewrite after a failure: the failure's status stays, or -1
// with the abort's own status when abandoning fails too.
int AbortRewrite(Status* status) {
  // SecAbort writes its own status into *status, so the failing one is saved first and put back
  // once the abort succeeds.
  Status failed = *status;
  if (SecAbort(status) != 0) return -1;
  *status = failed;
  return -1;
}

// Writes "Security" then "Button Name" into the section's header line in one
// rewrite. An empty caption or a level of 0 or -1 removes its key.
int WriteProperties(const std::string& section, int32_t level, const std::string& caption,
                    Status* status) {
  const char* path = WorkPath();
  if (SecBegin(path, section.c_str(), status) != 0) return -1;
  // A level of 0 or -1 is put with a null value, taking the key out; any other level is narrowed
  // to int16_t.
  int r = NoLevel(level)
              ? SecPutHeld(path, section.c_str(), kKeyLevel, nullptr, status)
              : SecPutShortHeld(path, section.c_str(), kKeyLevel,
                                static_cast<int16_t>(level), status);
  if (r == 0) r = SecPutHeld(path, section.c_str(), kKeyCaption, caption.c_str(), status);
  // Either put failing abandons the rewrite begun by SecBegin instead of committing it.
  if (r != 0) return AbortRewrite(status);
  return SecCommit(path, section.c_str(), status);
}

// Reads "Security" of the loaded section: *found tells whether it was there.
int ReadLevel(const std::string& section, int32_t* level, bool* found, Status* status) {
  int16_t v = 0;
  *found = false;
  // An absent key leaves *level as it was; the callers clear their records first, so it reads as
  // 0.
  if (SecGetShort(WorkPath(), section.c_str(), kKeyLevel, &v, status) != 0) {
    if (!IsAbsence(*status)) return -1;
    *status = 0;
    return 0;
  }
  *level = v;
  *found = true;
  return 0;
}

// Reads "Button Name" of the loaded section into caption (size bytes);
// *absence holds the read's status when the key was missing, else 0.
int ReadCaption(const std::string& section, char* caption, size_t size, Status* absence,
                Status* status) {
  *absence = 0;
  // An absent caption is not a failure here: the caller decides from *absence whether it matters,
  // and only the column read does.
  if (SecGetStr(WorkPath(), section.c_str(), kKeyCaption, caption, size, status) != 0) {
    if (!IsAbsence(*status)) return -1;
    *absence = *status;
    *status = 0;
  }
  return 0;
}

// ---- Reads -------------------------------------------------------------------

int ListColumnsUnchecked(const char* ds, const char* table, ParsedList* columns,
                         Status* status) {
  IfmBlock<char> list = NewListBuffer(status);
  if (!list) return -1;
  const std::string section = Section(ds, table);
  if (SecGetStr(WorkPath(), section.c_str(), kKeyColumnList, list.get(), kListValueSize,
                status) != 0) {
    // A missing column list is parsed as an empty string, giving zero columns rather than a
    // failure.
    if (!IsAbsence(*status)) return -1;
    list.get()[0] = '\0';
    *status = 0;
  }
  return ListParse(kDsColumnNameSize, 10, list.get(), columns, status);
}

int ReadTablesUnchecked(const char* ds, ParsedList* tables, int16_t* colour,
                        Status* status) {
  const char* path = WorkPath();
  // A failure to load the data source's section is returned as it is; only the key reads below
  // tolerate absence.
  if (SecLoad(path, ds, status) != 0) return -1;
  IfmBlock<char> list = NewListBuffer(status);
  if (!list) return -1;
  if (SecGetStr(path, ds, kKeyTableList, list.get(), kListValueSize, status) != 0) {
    if (!IsAbsence(*status)) return -1;
    list.get()[0] = '\0';
    *status = 0;
  }
  if (ListParse(kDsTableNameSize, 10, list.get(), tables, status) != 0) return -1;
  int16_t c = kDsDefaultColour;
  if (SecGetShort(path, ds, kKeyColour, &c, status) != 0) {
    if (!IsAbsence(*status)) return -1;
    // Reset in case the failed read wrote into c, so an absent colour always reads as
    // kDsDefaultColour.
    c = kDsDefaultColour;
    *status = 0;
  }
  if (colour != nullptr) *colour = c;
  return 0;
}

int ReadTableUnchecked(const char* ds, const char* table, DsTableRecord* record,
                       ParsedList* columns, Status* status) {
  std::memset(record, 0, sizeof *record);
  const std::string section = Section(ds, table);
  if (SecLoad(WorkPath(), section.c_str(), status) != 0) return -1;
  bool found = false;
  // Neither found nor absence is looked at here: a table section with neither key still reads
  // successfully.
  if (ReadLevel(section, &record->level, &found, status) != 0) return -1;
  Status absence = 0;
  if (ReadCaption(section, record->caption, sizeof record->caption, &absence, status) != 0)
    return -1;
  ParsedList discarded;
  // Without a caller's list the columns are still parsed into a local one, so a list that
  // ListParse refuses fails the table read too.
  return ListColumnsUnchecked(ds, table, columns != nullptr ? columns : &discarded, status);
}

}  // namespace

namespace {


// Refuses what DsWritable refuses, with 0x9002.
bool CheckWritable(const char* ds, const char* table, const char* column,
                   const char* caption, Status* status) {
  if (DsWritable(ds, table, column, caption)) return true;
  *status = kStatusListTooLong;
  return false;
}

}  // namespace

bool DsWritable(const char* ds, const char* table, const char* column,
                const char* caption) {
  // Each name must pass NameFits and then the joined section name SectionNameFits; a null data
  // source is refused outright.
  if (ds == nullptr || !NameFits(ds)) return false;
  if (table != nullptr && !NameFits(table)) return false;
  if (column != nullptr && (table == nullptr || !NameFits(column))) return false;
  if (!SectionNameFits(Section(ds, table, column))) return false;
  return caption == nullptr || EntryTextFits(caption);
}

// Each public read resets *status, so success leaves 0, and checks the lock handle before touching
// the file.
int ReadDataSource(int32_t handle, const char* ds, ParsedList* tables, int16_t* colour,
                   Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  return ReadTablesUnchecked(ds, tables, colour, status);
}

int ReadDataSourceTable(int32_t handle, const char* ds, const char* table,
                        DsTableRecord* record, ParsedList* columns, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  return ReadTableUnchecked(ds, table, record, columns, status);
}

int ListDataSourceColumns(int32_t handle, const char* ds, const char* table,
                          ParsedList* columns, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  return ListColumnsUnchecked(ds, table, columns, status);
}

int ReadDataSourceColumn(int32_t handle, const char* ds, const char* table,
                         const char* column, DsColumnRecord* record, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::memset(record, 0, sizeof *record);
  const std::string section = Section(ds, table, column);
  if (SecLoad(WorkPath(), section.c_str(), status) != 0) return -1;
  bool level_found = false;
  if (ReadLevel(section, &record->level, &level_found, status) != 0) return -1;
  Status absence = 0;
  if (ReadCaption(section, record->caption, sizeof record->caption, &absence, status) != 0)
    return -1;
  // The read fails only when both keys are missing, returning the caption's absence status; a
  // section with only a level of 3 reads as level 3 and an empty caption.
  if (absence != 0 && !level_found) {
    *status = absence;
    return -1;
  }
  return 0;
}

// ---- Registration and writes -------------------------------------------------

namespace {

// Lists the data source in "Data Source Information"; then, in one rewrite of
// the data source's section, lists the table (when given) and writes the
// pending colour (when there is one), which is then no longer pending.
int Register(const char* ds, const char* table, DsPendingColour* colour, Status* status) {
  const char* path = WorkPath();
  // The data source is listed in a call of its own, before the rewrite of its section begins.
  if (ListAddInSection(path, kInfoSection, kKeyDsList, ds, status) != 0) return -1;
  const bool with_colour = colour != nullptr && colour->pending;
  if (table == nullptr && !with_colour) return 0;
  IfmBlock<char> list = NewListBuffer(status);
  if (!list) return -1;
  if (SecBegin(path, ds, status) != 0) return -1;
  if (table != nullptr) {
    if (SecGetStrHeld(path, ds, kKeyTableList, list.get(), kListValueSize, status) != 0) {
      // Inside the held rewrite only a missing key counts as an empty table list; any other
      // failure abandons the rewrite.
      if (*status != kStatusKeyNotFound) return AbortRewrite(status);
      list.get()[0] = '\0';
      *status = 0;
    }
    if (ListAddItem(list.get(), table, status) != 0 ||
        SecPutHeld(path, ds, kKeyTableList, list.get(), status) != 0) {
      return AbortRewrite(status);
    }
  }
  if (with_colour && SecPutShortHeld(path, ds, kKeyColour, colour->value, status) != 0) {
    return AbortRewrite(status);
  }
  if (SecCommit(path, ds, status) != 0) return -1;
  // The colour stops being pending only after the commit, so a failed commit leaves it for the
  // next write.
  if (with_colour) colour->pending = false;
  return 0;
}

// Declared ahead because removing a table's last column can delete the table itself.
int DeleteTableUnchecked(const char* ds, const char* table, Status* status);

int DeleteColumnUnchecked(const char* ds, const char* table, const char* column,
                          Status* status) {
  const char* path = WorkPath();
  const std::string table_section = Section(ds, table);
  // SecPut with neither key nor value removes the whole column section; the column then leaves its
  // table's list.
  if (SecPut(path, Section(ds, table, column).c_str(), nullptr, nullptr, status) != 0)
    return -1;
  if (ListRemoveFromKey(path, table_section.c_str(), kKeyColumnList, column, status) != 0)
    return -1;
  DsTableRecord record;
  ParsedList columns;
  Status read_status = 0;
  // The reread has a status of its own: a table left with no caption, level 0 and no columns is
  // deleted too, while a failed reread just keeps the table without failing the column's deletion.
  if (ReadTableUnchecked(ds, table, &record, &columns, &read_status) == 0 &&
      record.caption[0] == '\0' && record.level == 0 && columns.count == 0) {
    return DeleteTableUnchecked(ds, table, status);
  }
  return 0;
}

// Deletes from the leaves up: column sections, the table's section, its entry in the table list;
// when no table is left, the data source's section and its kInfoSection entry go too.
int DeleteTableUnchecked(const char* ds, const char* table, Status* status) {
  const char* path = WorkPath();
  ParsedList columns;
  if (ListColumnsUnchecked(ds, table, &columns, status) != 0) return -1;
  for (int i = 0; i < columns.count; ++i) {
    if (SecPut(path, Section(ds, table, columns.item(i)).c_str(), nullptr, nullptr,
               status) != 0) {
      return -1;
    }
  }
  if (SecPut(path, Section(ds, table).c_str(), nullptr, nullptr, status) != 0) return -1;
  if (ListRemoveInSection(path, ds, kKeyTableList, table, status) != 0) return -1;
  ParsedList left;
  if (ReadTablesUnchecked(ds, &left, nullptr, status) != 0) return -1;
  if (left.count > 0) return 0;
  if (SecPut(path, ds, nullptr, nullptr, status) != 0) return -1;
  return ListRemoveInSection(path, kInfoSection, kKeyDsList, ds, status);
}

}  // namespace

// No table: only the data source is listed and its pending colour written. A caption, or a level
// other than 0 and -1: the table is registered and both keys written. Otherwise a table without
// columns is deleted and one with columns loses both keys; in that case the colour is not written.
int WriteDataSourceTable(int32_t handle, const char* ds, const char* table,
                         const DsTableRecord* record, DsPendingColour* colour,
                         Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // A null record counts as an empty caption; FieldText bounds the fixed-width field.
  const std::string caption = record != nullptr ? FieldText(record->caption) : "";
  if (!CheckWritable(ds, table, nullptr, caption.c_str(), status)) return -1;
  if (table == nullptr) return Register(ds, nullptr, colour, status);
  if (record != nullptr && (!caption.empty() || !NoLevel(record->level))) {
    if (Register(ds, table, colour, status) != 0) return -1;
    return WriteProperties(Section(ds, table), record->level, caption, status);
  }
  ParsedList columns;
  if (ListColumnsUnchecked(ds, table, &columns, status) != 0) return -1;
  if (columns.count == 0) return DeleteTableUnchecked(ds, table, status);
  return WriteProperties(Section(ds, table), 0, "", status);
}

int WriteDataSourceColumn(int32_t handle, const char* ds, const char* table,
                          const char* column, const DsColumnRecord* record, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string caption = record != nullptr ? FieldText(record->caption) : "";
  if (!CheckWritable(ds, table, column, caption.c_str(), status)) return -1;
  // A null record, or an empty caption with level 0 or -1, removes the column, and possibly its
  // table with it.
  if (record == nullptr || (caption.empty() && NoLevel(record->level))) {
    return DeleteColumnUnchecked(ds, table, column, status);
  }
  // The table is registered without a colour and the column listed in the table's section before
  // the column's keys are written.
  if (Register(ds, table, nullptr, status) != 0) return -1;
  if (ListAddToKey(WorkPath(), Section(ds, table).c_str(), kKeyColumnList, column,
                   status) != 0) {
    return -1;
  }
  return WriteProperties(Section(ds, table, column), record->level, caption, status);
}

// ---- Deletions -----------------------------------------------------------------

int DeleteDataSourceColumn(int32_t handle, const char* ds, const char* table,
                           const char* column, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (!CheckWritable(ds, table, column, nullptr, status)) return -1;
  return DeleteColumnUnchecked(ds, table, column, status);
}

int DeleteDataSourceTable(int32_t handle, const char* ds, const char* table,
                          Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (!CheckWritable(ds, table, nullptr, nullptr, status)) return -1;
  return DeleteTableUnchecked(ds, table, status);
}

int DeleteDataSource(int32_t handle, const char* ds, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (!CheckWritable(ds, nullptr, nullptr, nullptr, status)) return -1;
  ParsedList tables;
  if (ReadTablesUnchecked(ds, &tables, nullptr, status) != 0) return -1;
  // The last table's deletion takes the data source with it; a data source whose table list is
  // empty is left as it is.
  for (int i = 0; i < tables.count; ++i) {
    if (DeleteTableUnchecked(ds, tables.item(i), status) != 0) return -1;
  }
  return 0;
}

// ---- Snapshot ------------------------------------------------------------------

namespace {

// The runtime's atoi truncated to 16 bits, as the engine reads a short.
int16_t ParseShort(std::string_view s) {
  // Leading spaces and "\t" to "\r" are skipped, one sign taken, digits read up to the first
  // non-digit: " -12ab" gives -12, "" or "x" gives 0.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Capping at INT_MAX + 1 keeps a long digit run from overflowing int64_t, and lets
    // "-99999999999" end at INT_MIN while "99999999999" is cut to INT_MAX below.
    if (v > int64_t{INT_MAX} + 1) v = int64_t{INT_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int16_t>(static_cast<int>(v));
}

// Copies value into a buffer of size bytes as the engine's read does: a
// value that does not fit with its terminator is refused.
int CopyValue(std::string_view value, char* out, size_t size, Status* status) {
  // The terminator needs a byte of its own: an 8-byte buffer takes at most 7 characters, and a
  // longer value is refused without copying anything.
  if (value.size() >= size) {
    *status = kStatusListTooLong;
    return -1;
  }
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  return 0;
}

// Section names are at most this long (the cache's width less its terminator).
constexpr size_t kMaxSectionName = kCacheSectionSize - 1;

}  // namespace

DsSnapshot::DsSnapshot() = default;
DsSnapshot::~DsSnapshot() = default;

// Copies the whole work file into text_ as pieces, then maps section names to the pieces holding
// their headers; the readers below parse only this copy.
int DsSnapshot::Load(int32_t handle, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  text_.clear();
  pieces_.clear();
  uint64_t size = 0;
  // The size is only a capacity hint; when it cannot be learnt the text just grows as it is read.
  if (platform::Env::Current()->GetFileSize(WorkPath(), &size) == 0) {
    try {
      text_.reserve(size);
    } catch (const std::bad_alloc&) {
      *status = kStatusIfmNoMemory;
      return -1;
    }
  }
  sections_.clear();
  file_exists_ = false;
  // The file is read in one hold of the section mutex; the indexing below works on the copy
  // without it.
  if (MutexWait(SectionMutexHandle(), status) != 0) return -1;
  int result = 0;
  try {
    platform::TextReader reader;
    platform::OsError e = reader.Open(WorkPath());
    // A missing file is not a failure: the snapshot stays empty with file_exists_ false, which
    // LineKey reports as kStatusOpenForRead and Header as a bare header.
    if (e != 0 && !platform::IsNotFound(e)) {
      *status = kStatusOpenForRead;
      result = -1;
    } else if (e == 0) {
      file_exists_ = true;
      // A line may come in several pieces: only the first has starts_line, and whole_line marks a
      // piece holding its line entire.
      LineCursor lines(&reader, ctx->LineBuffer);
      for (;;) {
        int r = lines.Next(status);
        if (r < 0) {
          result = -1;
          break;
        }
        if (r == 0) break;
        pieces_.push_back({text_.size(), lines.size(), lines.starts_line(),
                           lines.whole_line()});
        text_.append(lines.data(), lines.size());
      }
    }
  } catch (const std::bad_alloc&) {
    *status = kStatusIfmNoMemory;
    result = -1;
  }
  result = ReleaseSectionMutex(result, status);
  if (result != 0) return -1;
  try {
    size_t headers = 0;
    for (const Piece& p : pieces_)
      if (p.starts_line && p.size > 0 && text_[p.offset] == '[') ++headers;
    sections_.reserve(headers);
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      std::string_view piece(text_.data() + p.offset, p.size);
      if (!p.starts_line || piece.empty() || piece[0] != '[') continue;
      // Every "]" that could close a section name gives one candidate name.
      const size_t last = std::min(piece.size(), kMaxSectionName + 2);
      for (size_t end = 1; end < last; ++end) {
        if (piece[end] != ']') continue;
        // Each ']' gives one candidate, so "[a]b]" yields both "a" and "a]b"; a later piece with
        // the same name does not replace the first.
        Found& found = sections_[piece.substr(1, end - 1)];
        if (found.loaded == kNone) found.loaded = i;
        std::string_view rest = piece.substr(end + 1);
        // header is the first piece where the name is followed by a newline, the end of a whole
        // line, or "\t\t" opening the entries: "[A]x" sets loaded for "A" but not header.
        if (found.header == kNone &&
            (rest == "\n" || (rest.empty() && p.whole_line) || rest.substr(0, 2) == "\t\t")) {
          found.header = i;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  return 0;
}

std::string_view DsSnapshot::PieceText(const Piece& p) const {
  std::string_view s(text_.data() + p.offset, p.size);
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

int DsSnapshot::Header(const std::string& section, std::string_view* header,
                       Status* status) const {
  // A name longer than kMaxSectionName could never be indexed, and is refused with
  // kStatusListTooLong.
  if (section.size() > kMaxSectionName) {
    *status = kStatusListTooLong;
    return -1;
  }
  auto it = sections_.find(section);
  // An unknown section reads as a header with no entries, so each key in it reads absent rather
  // than the read failing.
  if (it == sections_.end() || it->second.loaded == kNone) {
    *header = {};  // the bare header: no entries
    return 0;
  }
  const Piece& p = pieces_[it->second.loaded];
  if (!p.whole_line) {
    *status = kStatusListTooLong;
    return -1;
  }
  *header = PieceText(p);
  return 0;
}

// Takes the first "\t\tkey=" in the header and the value up to the next "\t\t" or the end: in
// "[A]\t\tSecurity=3\t\tButton Name=Go" the level is "3" and the caption "Go". A missing key
// returns 1, telling absence from failure.
int DsSnapshot::HeaderKey(std::string_view header, const char* key, std::string_view* value,
                          Status* status) {
  std::string pattern = "\t\t";
  (pattern += key) += '=';
  size_t at = header.find(pattern);
  if (at == std::string_view::npos) {
    *status = kStatusKeyNotFound;
    return 1;
  }
  std::string_view rest = header.substr(at + pattern.size());
  *value = rest.substr(0, rest.find("\t\t"));
  return 0;
}

int DsSnapshot::LineKey(const std::string& section, const char* key,
                        std::string_view* value, Status* status) const {
  // Unlike Header, key lines need the file itself, so a missing file is reported here.
  if (!file_exists_) {
    *status = kStatusOpenForRead;
    return 1;
  }
  auto it = sections_.find(section);
  if (it == sections_.end() || it->second.header == kNone) {
    *status = kStatusSectionNotFound;
    return 1;
  }
  std::string pattern = key;
  pattern += '=';
  // Scans the lines after the header, skipping continuation pieces, until a line opens another
  // section; the first line starting with "key=" wins, and one longer than a piece is refused.
  for (size_t i = it->second.header + 1; i < pieces_.size(); ++i) {
    const Piece& p = pieces_[i];
    if (!p.starts_line) continue;
    std::string_view piece(text_.data() + p.offset, p.size);
    if (!piece.empty() && piece[0] == '[') break;
    if (piece.substr(0, pattern.size()) == pattern) {
      if (!p.whole_line) {
        *status = kStatusListTooLong;
        return -1;
      }
      *value = PieceText(p).substr(pattern.size());
      return 0;
    }
  }
  *status = kStatusKeyNotFound;
  return 1;
}

// Reads the table list and colour from the data source's header line alone; a missing section or
// key gives an empty list and kDsDefaultColour.
int DsSnapshot::ReadDataSource(const char* ds, ParsedList* tables, int16_t* colour,
                               Status* status) const {
  *status = 0;
  std::string_view header, value;
  if (Header(ds, &header, status) != 0) return -1;
  int r = HeaderKey(header, kKeyTableList, &value, status);
  // A value that would not fit a kListValueSize buffer with its terminator is refused.
  if (r == 0 && value.size() >= kListValueSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  std::string list = r == 0 ? std::string(value) : std::string();
  *status = 0;
  if (ListParse(kDsTableNameSize, 10, list.c_str(), tables, status) != 0) return -1;
  r = HeaderKey(header, kKeyColour, &value, status);
  *status = 0;
  // A colour that is present but not a number parses as 0, not as the default.
  if (colour != nullptr) *colour = r == 0 ? ParseShort(value) : kDsDefaultColour;
  return 0;
}

int DsSnapshot::ListDataSourceColumns(const char* ds, const char* table,
                                      ParsedList* columns, Status* status) const {
  *status = 0;
  std::string_view value;
  // LineKey's -1 (a line split into pieces) fails the read; its 1 (no file, section or key) gives
  // an empty list.
  int r = LineKey(Section(ds, table), kKeyColumnList, &value, status);
  if (r < 0) return -1;
  if (r == 0 && value.size() >= kListValueSize) {
    *status = kStatusListTooLong;
    return -1;
  }
  std::string list = r == 0 ? std::string(value) : std::string();
  *status = 0;
  return ListParse(kDsColumnNameSize, 10, list.c_str(), columns, status);
}

int DsSnapshot::ReadDataSourceTable(const char* ds, const char* table,
                                    DsTableRecord* record, ParsedList* columns,
                                    Status* status) const {
  *status = 0;
  std::memset(record, 0, sizeof *record);
  std::string_view header, value;
  if (Header(Section(ds, table), &header, status) != 0) return -1;
  int r = HeaderKey(header, kKeyLevel, &value, status);
  if (r == 0) record->level = ParseShort(value);
  *status = 0;
  r = HeaderKey(header, kKeyCaption, &value, status);
  // A caption too long for the record fails the whole read; an absent level keeps the 0 from the
  // memset.
  if (r == 0 && CopyValue(value, record->caption, sizeof record->caption, status) != 0)
    return -1;
  ParsedList discarded;
  return ListDataSourceColumns(ds, table, columns != nullptr ? columns : &discarded, status);
}

int DsSnapshot::ReadDataSourceColumn(const char* ds, const char* table, const char* column,
                                     DsColumnRecord* record, Status* status) const {
  *status = 0;
  std::memset(record, 0, sizeof *record);
  std::string_view header, value;
  if (Header(Section(ds, table, column), &header, status) != 0) return -1;
  int r = HeaderKey(header, kKeyLevel, &value, status);
  const bool level_found = r == 0;
  if (level_found) record->level = ParseShort(value);
  *status = 0;
  r = HeaderKey(header, kKeyCaption, &value, status);
  // With both keys missing the read fails with the caption's kStatusKeyNotFound; with only the
  // caption missing it succeeds with an empty caption.
  if (r == 1) {
    if (!level_found) return -1;  // both missing: the caption's status
    *status = 0;
    return 0;
  }
  return CopyValue(value, record->caption, sizeof record->caption, status);
}
