// The view definition file: its records, the view-level operations (list,
// header, delete, access levels, registration) and the helpers that the
// view parts (view_parts.h) and the transfer of whole views (view_transfer.h)
// share.
//
// Sections of the view working copy (names join their parts with '.'; the
// view is the text after the last TAB of the name a client gives):
//
//   section                                 keys
//   View Information                        Data Source List
//   ds                                      View List
//   ds.view                                 Security, Group, BkColor, SQL (header line);
//                                           @ Select List, @ Select Table List,
//                                           @ Condition List, @ Expression List,
//                                           @ Relation List (key lines)
//   Select.ds.view.table                    Column List
//   Select.ds.view.table.column             Sort, Group Function
//   Condition.ds.view.<word>n               the condition's codes and tokens
//   Expression.ds.view.name                 the expression's codes and tokens
//   Relation.ds.view.table1.table2          Color, Join; @ Relation Object List
//
// Every operation returns 0 or -1 and writes a status through its last
// argument (0 first). Operations that take a lock handle refuse an unknown
// one with 0x9011 before they touch the file. Header-line entries are read
// through the section cache (the section is loaded first); an absent list
// reads as the empty list. Records that reach the services are the wire
// records below, copied unchanged into replies.
#ifndef SERVER_STORE_VIEW_STORE_H_
#define SERVER_STORE_VIEW_STORE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/core/status.h"
#include "server/engine/section_file.h"

static_assert(std::endian::native == std::endian::little,
              "wire records are copied as they are in memory");

constexpr int kMaxViewsPerDataSource = 200;
constexpr int kMaxColours = 2048;
constexpr int kMaxListedConditions = 10;
constexpr size_t kViewNameSlot = 294;
constexpr size_t kTableNameSlot = 162;
constexpr size_t kColumnNameSlot = 68;
constexpr size_t kExpressionNameSlot = 33;
constexpr size_t kTokenTextMax = 259;

// ---- Records ---------------------------------------------------------------

// One operand of a condition or an expression. kind 1: none; 2, 3, 6: text;
// 4: a qualifier/name record (table, column); 5: three shorts.
struct TokenRecord {
  int16_t kind;
  int16_t zero;
  char value[260];
};
static_assert(sizeof(TokenRecord) == 264);

struct ConditionRecord {
  int16_t number;
  int16_t condition_code;
  int16_t operation_code;
  int16_t logical_operation_code;
  TokenRecord left, right1, right2;
  int16_t open_code;
  int16_t close_code;
};
static_assert(sizeof(ConditionRecord) == 804);
static_assert(offsetof(ConditionRecord, left) == 8);
static_assert(offsetof(ConditionRecord, right2) == 536);
static_assert(offsetof(ConditionRecord, open_code) == 800);

struct ExpressionRecord {
  char name[34];
  int16_t operation_code1;
  int16_t operation_code2;
  int16_t zero;
  TokenRecord item1, item2, item3;
};
static_assert(sizeof(ExpressionRecord) == 832);
static_assert(offsetof(ExpressionRecord, operation_code1) == 34);
static_assert(offsetof(ExpressionRecord, item1) == 40);
static_assert(offsetof(ExpressionRecord, item3) == 568);

struct SelectColumnRecord {
  char name[68];
  int16_t sort;
  int16_t group_function;
};
static_assert(sizeof(SelectColumnRecord) == 72);

struct RelationRecord {
  QualifiedName tables;  // qualifier: first table, name: second table
  int32_t color;
  int32_t join;
};
static_assert(sizeof(RelationRecord) == 244);

struct ConditionNumberList {
  int32_t count;
  int16_t numbers[kMaxListedConditions];
};
static_assert(sizeof(ConditionNumberList) == 24);

struct ViewAccessRecord {
  int32_t read_level;
  int32_t write_level;
  uint8_t zero[8];
};
static_assert(sizeof(ViewAccessRecord) == 16);

// The view header as the store hands it over: the "Security" numbers, the
// group, and the selected columns and tables in list order.
struct ViewHeader {
  int32_t read_level = 0;
  int32_t write_level = 0;
  int32_t third = 0;
  int16_t group = 0;
  std::vector<QualifiedName> select_columns;
  std::vector<std::string> select_tables;
};

// Values beyond count are -1 (0xFFFF).
struct ColourList {
  int32_t count = 0;
  int16_t values[kMaxColours];
};

// ---- View-level operations -------------------------------------------------

// Views of a data source, in list order (no lock handle). A missing section
// or key is the empty list.
int ReadViewList(const char* ds, std::vector<std::string>* views, Status* status);
// Header, colour list and SQL text (every ';' turned into a blank). A view
// that was never written reads as an empty header.
int ReadViewHeader(int32_t handle, const char* ds, const char* view, ViewHeader* header,
                   ColourList* colours, std::string* sql, Status* status);
// Registers the view and rewrites its header line: Security, Group, BkColor
// (only when colours has a count above 0), SQL (CR, LF, blank and TAB
// stored as ';'). The header line's entries stay in that order.
// WriteViewHeader (view_parts.h) is the store's entry for both cases.
int StoreViewHeader(int32_t handle, const char* ds, const char* view,
                    const ViewHeader* header, const ColourList* colours, const char* sql,
                    Status* status);
// Removes the view section, its place in "View List", and the data source
// itself once it has no view left (DeleteView in view_parts.h removes the
// parts first).
int UnregisterView(const char* ds, const char* view, Status* status);
// The read and write levels (no lock handle). A view without "Security"
// fails with the engine's status.
int ReadViewAccess(const char* ds, const char* view, ViewAccessRecord* access,
                   Status* status);
// Lists the data source in "View Information" and the view in the data
// source's "View List". 0x9013 when the data source already holds 200 other
// views.
int RegisterView(const char* ds, const char* view, Status* status);

// ---- Shared by the view store's files --------------------------------------

namespace viewfile {

// The view working copy.
const char* Path();
// The text after the last TAB of name (all of it without a TAB).
std::string ViewPart(const char* name);
std::string ViewSection(const char* ds, const char* view);
std::string SelectSection(const char* ds, const char* view, const char* table);
std::string SelectColumnSection(const char* ds, const char* view, const char* table,
                                const char* column);
std::string ConditionItem(int16_t number);
std::string ConditionSection(const char* ds, const char* view, const std::string& item);
std::string ExpressionSection(const char* ds, const char* view, const char* name);
std::string RelationSection(const char* ds, const char* view, const std::string& pair);
// "table.column" of a qualifier/name record.
std::string PairItem(const QualifiedName& q);

// The file, section or key is missing.
bool IsAbsence(Status s);
// Reads a header-line entry through the cache (the section is loaded first).
// *present false when the file, section or key is missing (result 0).
int ReadEntry(const std::string& section, const char* key, std::string* value,
              bool* present, Status* status);
// A header-line entry that must be there: a missing file, section or key
// fails with the engine's status.
int ReadRequired(const std::string& section, const char* key, std::string* value,
                 Status* status);
// Reads a key line ("@..." keys). Absence as ReadEntry.
int ReadLine(const std::string& section, const char* key, std::string* value,
             bool* present, Status* status);
// The items of a colon list.
std::vector<std::string> Items(const std::string& list);
// Splits an item into a qualifier/name record; 0x9002 when a part does not
// fit its field.
int SplitQualified(const std::string& item, QualifiedName* out, Status* status);
// The runtime's atoi (saturating at the int range).
int ParseInt(const char* s);
// Copies text into a field of width bytes (terminator included), cut on a
// character boundary.
void CopyField(char* field, size_t width, const std::string& text);
// Removes item from the list of a key line; an absent list is the empty
// list, so both an absent list and an absent item fail with 0x9008.
int RemoveFromLineList(const std::string& section, const char* key, const char* item,
                       Status* status);
// Deletes a section; a missing one is no error.
int DeleteSection(const std::string& section, Status* status);
// Ends a section rewrite after a failed step: keeps the step's status, or
// -1 with the abort's when abandoning fails too.
int AbandonRewrite(Status* status);

}  // namespace viewfile

#endif  // SERVER_STORE_VIEW_STORE_H_
