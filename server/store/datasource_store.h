// The data-source description file (QDBDSC.DAT): for each data source its
// tables with a colour number, for each table and column a caption ("Button
// Name") and an access level ("Security").
//
// Sections of this header: records; single operations; the snapshot that
// answers many reads from one pass over the file.
//
// Layout of the working copy (header entries live in the section's header
// line, "@" keys are key lines):
//
//   section                     key                          value
//   Data Source Information     Data Source List             :ds1:ds2:
//   ds                          Data Source Table List       :t1:t2:
//   ds                          BkColor                      short, 9 when absent
//   ds.table                    Security, Button Name        short, caption
//   ds.table                    @ Data Source Column List    :c1:c2:
//   ds.table.column             Security, Button Name        short, caption
//
// A table or column whose caption is empty and whose level is 0 carries
// neither key. Every operation works on the data-source working copy through
// the section-file engine, begins with the lock-handle check (0x9011), and
// returns 0 or -1 with a status (0 first). Several file updates of one
// operation are not atomic together: a deletion stops at its first failing
// step and what it deleted before stays deleted. Safe from any session
// thread that has its store context.
#ifndef SERVER_STORE_DATASOURCE_STORE_H_
#define SERVER_STORE_DATASOURCE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/status.h"
#include "server/engine/section_file.h"

// ---- Records ---------------------------------------------------------------

constexpr size_t kDsTableNameSize = 162;   // slots of the table list
constexpr size_t kDsColumnNameSize = 68;   // slots of the column list
constexpr int16_t kDsDefaultColour = 9;    // "BkColor" when absent

// Table properties: caption, 2 bytes zero, access level (0 when absent).
struct DsTableRecord {
  char caption[162];
  char zero[2];
  int32_t level;
};
static_assert(sizeof(DsTableRecord) == 168);
static_assert(offsetof(DsTableRecord, level) == 164);

// Column properties: caption, access level (0 when absent).
struct DsColumnRecord {
  char caption[68];
  int32_t level;
};
static_assert(sizeof(DsColumnRecord) == 72);
static_assert(offsetof(DsColumnRecord, level) == 68);

// The background colour that goes with table writes. While pending, it is
// written as "BkColor" together with the next registration of a table (or of
// the data source alone) and then no longer pending.
struct DsPendingColour {
  bool pending = false;
  int16_t value = 0;
};

// Whether the file's syntax can hold these names and this caption (table,
// column and caption may be null), by the rules of name_rules.h: every name
// fits as a section part and a list item, the deepest section name fits the
// engine's section names, the caption fits a header entry. Every writer and
// deleter refuses others with 0x9002 before it changes anything.
bool DsWritable(const char* ds, const char* table, const char* column,
                const char* caption);

// ---- Single operations -----------------------------------------------------

// The table list (162-byte slots, file order) and the colour number (9 when
// absent). A data source never described gives no tables and colour 9.
int ReadDataSource(int32_t handle, const char* ds, ParsedList* tables, int16_t* colour,
                   Status* status);
// The table's record (zeroed first; absent keys read as 0 and "") and, when
// columns is not null, its column list. The result is that of the listing.
int ReadDataSourceTable(int32_t handle, const char* ds, const char* table,
                        DsTableRecord* record, ParsedList* columns, Status* status);
// "table" null: registers the data source (with the pending colour).
// A record with a caption, or with a level other than 0 and -1: registers
// the data source and the table (with the pending colour), then writes
// "Security" and "Button Name" in one rewrite of the table section.
// Otherwise (no record or an empty one): a table without columns is deleted;
// one with columns loses its caption and level and stays listed.
// colour may be null (no colour).
int WriteDataSourceTable(int32_t handle, const char* ds, const char* table,
                         const DsTableRecord* record, DsPendingColour* colour,
                         Status* status);
// The column names of the table (68-byte slots, file order); none when the
// table has no column list.
int ListDataSourceColumns(int32_t handle, const char* ds, const char* table,
                          ParsedList* columns, Status* status);
// The column's record (zeroed first). Fails only when both keys are missing
// (with the status of the caption's read) or a read fails.
int ReadDataSourceColumn(int32_t handle, const char* ds, const char* table,
                         const char* column, DsColumnRecord* record, Status* status);
// No record, or one with an empty caption and level 0 or -1: deletes the
// column. Otherwise registers the data source and the table, lists the
// column in the table and writes its keys in one rewrite of its section.
int WriteDataSourceColumn(int32_t handle, const char* ds, const char* table,
                          const char* column, const DsColumnRecord* record, Status* status);
// Deletes the column's section and its list entry (0x9008 when not listed);
// a table left without caption, level and columns goes too.
int DeleteDataSourceColumn(int32_t handle, const char* ds, const char* table,
                           const char* column, Status* status);
// Deletes the table's columns, its section and its list entry; the data
// source goes with its last table.
int DeleteDataSourceTable(int32_t handle, const char* ds, const char* table,
                          Status* status);
// Deletes every table of the data source (and so the data source). One that
// lists no tables is left as it is.
int DeleteDataSource(int32_t handle, const char* ds, Status* status);

// ---- Snapshot --------------------------------------------------------------
//
// The list services read hundreds of thousands of records at once; reading
// each through the engine scans the file every time. A snapshot reads the
// working copy once, under SectionMutex, and answers the same reads from
// memory with the same results, so that such a request costs one pass over
// the file and then time in proportion to what it reads.

class DsSnapshot {
 public:
  DsSnapshot();
  ~DsSnapshot();
  DsSnapshot(const DsSnapshot&) = delete;
  DsSnapshot& operator=(const DsSnapshot&) = delete;

  // Checks the handle and reads the working copy. Failures: 0x9011, 0x900D,
  // 0x9017, 0x9020, 0x9001, the wait's status.
  int Load(int32_t handle, Status* status);

  // As the single operations of the same names, without the handle check.
  // REQUIRES: Load succeeded.
  int ReadDataSource(const char* ds, ParsedList* tables, int16_t* colour,
                     Status* status) const;
  int ReadDataSourceTable(const char* ds, const char* table, DsTableRecord* record,
                          ParsedList* columns, Status* status) const;
  int ListDataSourceColumns(const char* ds, const char* table, ParsedList* columns,
                            Status* status) const;
  int ReadDataSourceColumn(const char* ds, const char* table, const char* column,
                           DsColumnRecord* record, Status* status) const;

 private:
  struct Piece {
    size_t offset;
    size_t size;
    bool starts_line;
    bool whole_line;
  };
  std::string_view PieceText(const Piece& p) const;  // without its LF
  // The header line SecLoad would cache, "[section]" when there is none.
  int Header(const std::string& section, std::string_view* header, Status* status) const;
  // An entry of a header line (1 and 0x9019 when absent).
  static int HeaderKey(std::string_view header, const char* key, std::string_view* value,
                       Status* status);
  // A key line of the section (1 and 0x9018 or 0x9019 when absent).
  int LineKey(const std::string& section, const char* key, std::string_view* value,
              Status* status) const;

  std::string text_;
  std::vector<Piece> pieces_;
  // Per section name: the first piece that begins with "[name]" (what
  // SecLoad caches) and the first that is its header line (where its key
  // lines start); kNone when there is none.
  static constexpr size_t kNone = SIZE_MAX;
  struct Found {
    size_t loaded = kNone;
    size_t header = kNone;
  };
  std::unordered_map<std::string_view, Found> sections_;
  bool file_exists_ = false;
};

#endif  // SERVER_STORE_DATASOURCE_STORE_H_
