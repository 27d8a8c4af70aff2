// The parts of a view. Sections: tokens; selected columns and tables; column
// marks; conditions; expressions; relations.
#include "server/store/view_parts.h"

#include <cstdio>
#include <cstring>

#include "platform/sjis.h"
#include "server/engine/colon_list.h"
#include "server/engine/section_update.h"
#include "server/store/view_texts.h"
#include "server/locks/lock_table.h"

using namespace viewfile;

namespace {

// An optional short entry of a loaded section: absent reads as 0.
int ReadShortEntry(const std::string& section, const char* key, int16_t* out,
                   Status* status) {
  // Absent gives 0; a present value is parsed and kept to its low 16 bits.
  std::string value;
  bool present;
  if (ReadEntry(section, key, &value, &present, status) != 0) return -1;
  *out = present ? static_cast<int16_t>(ParseInt(value.c_str())) : 0;
  return 0;
}

int ReadRequiredShort(const std::string& section, const char* key, int16_t* out,
                      Status* status) {
  std::string value;
  // A missing entry fails with whatever status ReadRequired sets.
  if (ReadRequired(section, key, &value, status) != 0) return -1;
  *out = static_cast<int16_t>(ParseInt(value.c_str()));
  return 0;
}

// A text field of a wire record, which need not hold a terminator.
std::string FieldText(const char* field, size_t width) {
  // Fixed-width wire fields may fill their whole width, so strnlen bounds the read instead of
  // looking for a terminator.
  return std::string(field, strnlen(field, width));
}

int PutShortUnlessZero(const char* path, const char* section, const char* key, int16_t v,
                       Status* status) {
  // A zero value removes the key, and ReadShortEntry reads the absent key back as 0, so the round
  // trip holds.
  if (v == 0) return SecPutHeld(path, section, key, nullptr, status);
  return SecPutShortHeld(path, section, key, v, status);
}

// Writes (or removes, when use is false or the kind is 1) a token's text.
int PutToken(const char* path, const char* section, const char* key,
             const TokenRecord& token, bool use, Status* status) {
  // Kind 1 has no text: TokenText gives an empty string for it and ReadToken never reads it.
  if (!use || token.kind == 1) return SecPutHeld(path, section, key, nullptr, status);
  return SecPutHeld(path, section, key, TokenText(token).c_str(), status);
}

int PutKind(const char* path, const char* section, const char* key,
            const TokenRecord& token, bool use, Status* status) {
  // When use is false the kind key is removed, like the text in PutToken.
  if (!use) return SecPutHeld(path, section, key, nullptr, status);
  return SecPutShortHeld(path, section, key, token.kind, status);
}

// Reads a token's kind (required) and, unless the kind is 1, its text.
int ReadToken(const std::string& section, const char* id_key, const char* text_key,
              bool text_required, TokenRecord* token, Status* status) {
  // Zeroed first, so a kind-1 token, or one whose optional text is absent, comes back with an
  // all-zero value.
  std::memset(token, 0, sizeof *token);
  if (ReadRequiredShort(section, id_key, &token->kind, status) != 0) return -1;
  if (token->kind == 1) return 0;
  std::string text;
  // Expressions require the text; conditions accept an absent one as empty text.
  if (text_required) {
    if (ReadRequired(section, text_key, &text, status) != 0) return -1;
  } else {
    bool present;
    if (ReadEntry(section, text_key, &text, &present, status) != 0) return -1;
  }
  ParseTokenText(token->kind, text, token);
  return 0;
}

// Runs the steps of one section rewrite; commits, or abandons on failure.
template <typename Steps>
int Rewrite(const std::string& section, Steps steps, Status* status) {
  // The *Held puts in steps are valid only between SecBegin and SecCommit. If any step fails, the
  // rewrite is abandoned instead of committed. If SecBegin itself fails, no step runs.
  const char* path = Path();
  if (SecBegin(path, section.c_str(), status) != 0) return -1;
  if (steps(path, section.c_str()) != 0) return AbandonRewrite(status);
  return SecCommit(path, section.c_str(), status);
}

}  // namespace

// ---- Tokens ----------------------------------------------------------------

std::string TokenText(const TokenRecord& token) {
  switch (token.kind) {
    case 1:
      return "";
    case 4: {
      QualifiedName q;
      // A kind-4 value holds a QualifiedName, written as qualifier, colon, name.
      std::memcpy(&q, token.value, sizeof q);
      return FieldText(q.qualifier, sizeof q.qualifier) + ":" +
             FieldText(q.name, sizeof q.name);
    }
    case 5: {
      int16_t v[3];
      std::memcpy(v, token.value, sizeof v);
      char text[24];
      // For example, {1, -2, 30} gives "1:-2:30". Three 16-bit numbers need at most 20 characters
      // plus the terminator, within the 24 bytes.
      std::snprintf(text, sizeof text, "%hd:%hd:%hd", v[0], v[1], v[2]);
      return text;
    }
    default:
      return FieldText(token.value, kTokenTextMax);
  }
}

void ParseTokenText(int16_t kind, const std::string& text, TokenRecord* token) {
  // The value is zeroed first, so fields the text does not supply stay zero.
  std::memset(token->value, 0, sizeof token->value);
  switch (kind) {
    case 1:
      return;
    case 4: {
      QualifiedName q;
      std::memset(&q, 0, sizeof q);
      // The Shift-JIS-aware search keeps a ':' byte inside a double-byte character from being
      // taken as the separator.
      const char* colon = platform::SjisFindChar(text.c_str(), ':');
      // Without a colon the whole text is the qualifier and the name stays empty; for example,
      // "T1:COL" gives qualifier "T1" and name "COL".
      size_t cut = colon != nullptr ? static_cast<size_t>(colon - text.c_str()) : text.size();
      CopyField(q.qualifier, sizeof q.qualifier, text.substr(0, cut));
      if (colon != nullptr) CopyField(q.name, sizeof q.name, text.substr(cut + 1));
      std::memcpy(token->value, &q, sizeof q);
      return;
    }
    case 5: {
      int16_t v[3] = {0, 0, 0};
      const char* p = text.c_str();
      // Reads up to three colon-separated numbers; for example, "4:5" gives {4, 5, 0}, since the
      // third stays 0 when the text runs out.
      for (int16_t& one : v) {
        one = static_cast<int16_t>(ParseInt(p));
        p = platform::SjisFindChar(p, ':');
        if (p == nullptr) break;
        ++p;
      }
      std::memcpy(token->value, v, sizeof v);
      return;
    }
    default:
      // Plain kinds keep the text in the value field, with kTokenTextMax bytes plus one for the
      // terminator.
      CopyField(token->value, kTokenTextMax + 1, text);
  }
}

// ---- Selected columns and tables ---------------------------------------------

namespace {

std::string SelectItem(const QualifiedName& c) {
  // Select entries use qualifier, dot, name, unlike the colon form of tokens.
  return FieldText(c.qualifier, sizeof c.qualifier) + "." + FieldText(c.name, sizeof c.name);
}

}  // namespace

int AddSelectColumn(int32_t handle, const char* ds, const char* view,
                    const QualifiedName& column, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // The view is registered before its entry is added, as in every add and write below; removals do
  // not register.
  if (RegisterView(ds, view, status) != 0) return -1;
  return ListAddToKey(Path(), ViewSection(ds, view).c_str(), "@ Select List",
                      SelectItem(column).c_str(), status);
}

int RemoveSelectColumn(int32_t handle, const char* ds, const char* view,
                       const QualifiedName& column, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string section = ViewSection(ds, view);
  int r = RemoveFromLineList(section, "@ Select List", SelectItem(column).c_str(), status);
  // A column with no table may be listed as ".COL" or as just "COL". The dotted form is tried
  // first, then the bare name only when the first attempt reported kStatusItemNotInList.
  if (r != 0 && *status == kStatusItemNotInList && column.qualifier[0] == '\0') {
    // A column without a table written as its name alone.
    r = RemoveFromLineList(section, "@ Select List",
                           FieldText(column.name, sizeof column.name).c_str(), status);
  }
  return r;
}

int AddSelectTable(int32_t handle, const char* ds, const char* view, const char* table,
                   Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (RegisterView(ds, view, status) != 0) return -1;
  return ListAddToKey(Path(), ViewSection(ds, view).c_str(), "@ Select Table List", table,
                      status);
}

int RemoveSelectTable(int32_t handle, const char* ds, const char* view, const char* table,
                      Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // The column list is read once before the loop, so the edits DeleteColumnMarks makes to it do
  // not change what is iterated. Then the select section and finally the table's list entry go.
  const std::string select = SelectSection(ds, view, table);
  std::string columns;
  bool present;
  if (ReadEntry(select, "Column List", &columns, &present, status) != 0) return -1;
  for (const std::string& column : Items(columns)) {
    if (DeleteColumnMarks(handle, ds, view, table, column.c_str(), status) != 0) return -1;
  }
  if (DeleteSection(select, status) != 0) return -1;
  return RemoveFromLineList(ViewSection(ds, view), "@ Select Table List", table, status);
}

int WriteSelectTableOrder(int32_t handle, const char* ds, const char* view,
                          const std::string& order, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // The whole list value is replaced by the caller's text as one plain put, outside any Rewrite.
  return SecPut(Path(), ViewSection(ds, view).c_str(), "@ Select Table List", order.c_str(),
                status);
}

// ---- Column marks ------------------------------------------------------------

int ListColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                    std::vector<std::string>* columns, Status* status) {
  *status = 0;
  // Cleared first; a name that is too long fails the call with the names before it already added.
  columns->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::string list;
  bool present;
  if (ReadEntry(SelectSection(ds, view, table), "Column List", &list, &present, status) != 0) {
    return -1;
  }
  for (std::string& column : Items(list)) {
    // Each name must fit its slot together with a terminator, which is why size >= kColumnNameSlot
    // is refused.
    if (column.size() >= kColumnNameSlot) {
      *status = kStatusListTooLong;
      return -1;
    }
    columns->push_back(std::move(column));
  }
  return 0;
}

int ReadColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                    const char* column, SelectColumnRecord* record, Status* status) {
  *status = 0;
  std::memset(record, 0, sizeof *record);
  if (LockHandleCheck(handle, status) != 0) return -1;
  // The name is filled in even when the column has no section; absent Sort and Group Function read
  // as 0.
  CopyField(record->name, sizeof record->name, column);
  const std::string section = SelectColumnSection(ds, view, table, column);
  if (ReadShortEntry(section, "Sort", &record->sort, status) != 0) return -1;
  return ReadShortEntry(section, "Group Function", &record->group_function, status);
}

namespace {

// Both 0 and -1 mean that no mark is set.
bool NoMark(int16_t v) { return v == 0 || v == -1; }

}  // namespace

int WriteColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                     const SelectColumnRecord* record, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string column =
      record != nullptr ? FieldText(record->name, sizeof record->name) : "";
  const bool no_marks = record == nullptr || (NoMark(record->sort) &&
                                              NoMark(record->group_function));
  // A null record deletes with an empty column name. An empty name with no marks deletes too,
  // while an empty name with marks is stored.
  if (record == nullptr || (column.empty() && no_marks)) {
    return DeleteColumnMarks(handle, ds, view, table, column.c_str(), status);
  }
  const char* path = Path();
  if (RegisterView(ds, view, status) != 0) return -1;
  // The table is added to the view's table list, then the column to the table's Column List,
  // before the marks section is touched.
  if (ListAddToKey(path, ViewSection(ds, view).c_str(), "@ Select Table List", table,
                   status) != 0) {
    return -1;
  }
  if (ListAddInSection(path, SelectSection(ds, view, table).c_str(), "Column List",
                       column.c_str(), status) != 0) {
    return -1;
  }
  const std::string section = SelectColumnSection(ds, view, table, column.c_str());
  // With no marks the column stays listed but its section is removed. For example, sort -1 with
  // group function 0 removes the section, while sort 2 with group 0 writes Sort and removes Group
  // Function.
  if (no_marks) return DeleteSection(section, status);
  return Rewrite(
      section,
      [&](const char* p, const char* s) {
        if (PutShortUnlessZero(p, s, "Sort", record->sort, status) != 0) return -1;
        return PutShortUnlessZero(p, s, "Group Function", record->group_function, status);
      },
      status);
}

int DeleteColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                      const char* column, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // Removes the column's section and list entry. When the Column List becomes empty, the table's
  // select section goes as well, but the table stays in "@ Select Table List".
  if (DeleteSection(SelectColumnSection(ds, view, table, column), status) != 0) return -1;
  const std::string select = SelectSection(ds, view, table);
  if (ListRemoveInSection(Path(), select.c_str(), "Column List", column, status) != 0) {
    return -1;
  }
  std::string list;
  bool present;
  if (ReadEntry(select, "Column List", &list, &present, status) != 0) return -1;
  if (Items(list).empty()) return DeleteSection(select, status);
  return 0;
}

// ---- Deletion --------------------------------------------------------------

int WriteViewHeader(int32_t handle, const char* ds, const char* view,
                    const ViewHeader* header, const ColourList* colours, const char* sql,
                    Status* status) {
  // A null header deletes the whole view instead of storing one.
  if (header == nullptr) return DeleteView(handle, ds, view, status);
  return StoreViewHeader(handle, ds, view, header, colours, sql, status);
}

int DeleteView(int32_t handle, const char* ds, const char* view, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string section = ViewSection(ds, view);
  const char* path = Path();
  std::string list;
  bool present;

  // Order: each selected table's column marks and select section, then relation sections,
  // conditions, expressions, and last the registration. A failure returns at once, leaving the
  // steps before it done.
  if (ReadLine(section, "@ Select Table List", &list, &present, status) != 0) return -1;
  for (const std::string& table : Items(list)) {
    const std::string select = SelectSection(ds, view, table.c_str());
    std::string columns;
    if (ReadEntry(select, "Column List", &columns, &present, status) != 0) return -1;
    for (const std::string& column : Items(columns)) {
      if (DeleteColumnMarks(handle, ds, view, table.c_str(), column.c_str(), status) != 0) {
        return -1;
      }
    }
    if (DeleteSection(select, status) != 0) return -1;
  }

  if (ReadLine(section, "@ Relation List", &list, &present, status) != 0) return -1;
  // Objects of a relation live in its section, so deleting the section removes them too.
  for (const std::string& pair : Items(list)) {
    if (DeleteSection(RelationSection(ds, view, pair), status) != 0) return -1;
  }

  // Every listed condition goes, not only the ten that a read lists: a
  // section left behind would shadow the same condition of a later import.
  if (ReadLine(section, "@ Condition List", &list, &present, status) != 0) return -1;
  for (const std::string& item : Items(list)) {
    if (DeleteSection(ConditionSection(ds, view, item), status) != 0) return -1;
    // Conditions and expressions are also removed from their lists one item at a time, after their
    // sections.
    if (ListRemoveFromKey(path, section.c_str(), "@ Condition List", item.c_str(), status) !=
        0) {
      return -1;
    }
  }

  if (ReadLine(section, "@ Expression List", &list, &present, status) != 0) return -1;
  for (const std::string& name : Items(list)) {
    if (DeleteSection(ExpressionSection(ds, view, name.c_str()), status) != 0) return -1;
    if (ListRemoveFromKey(path, section.c_str(), "@ Expression List", name.c_str(), status) !=
        0) {
      return -1;
    }
  }

  return UnregisterView(ds, view, status);
}

// ---- Conditions ----------------------------------------------------------------

namespace {

// Every condition number of a "@ Condition List" value, in list order.
std::vector<int16_t> ConditionNumbers(const std::string& list) {
  // Each number is the integer directly after an occurrence of the condition word. The
  // Shift-JIS-aware search keeps a match from starting inside a double-byte character.
  std::vector<int16_t> numbers;
  const size_t word = std::strlen(kTxtConditionWord);
  const char* p = list.c_str();
  while ((p = platform::SjisFindStr(p, kTxtConditionWord)) != nullptr) {
    p += word;
    numbers.push_back(static_cast<int16_t>(ParseInt(p)));
  }
  return numbers;
}

}  // namespace

int ListConditions(int32_t handle, const char* ds, const char* view,
                   ConditionNumberList* list, Status* status) {
  *status = 0;
  std::memset(list, 0, sizeof *list);
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::string value;
  bool present;
  if (ReadLine(ViewSection(ds, view), "@ Condition List", &value, &present, status) != 0) {
    return -1;
  }
  for (int16_t n : ConditionNumbers(value)) {
    // At most kMaxListedConditions numbers are returned; further ones are dropped without an
    // error.
    if (list->count == kMaxListedConditions) break;
    list->numbers[list->count++] = n;
  }
  return 0;
}

int ReadCondition(int32_t handle, const char* ds, const char* view, int16_t number,
                  ConditionRecord* record, Status* status) {
  *status = 0;
  std::memset(record, 0, sizeof *record);
  // The number is set before the handle check, so even a failed read returns a record carrying it.
  record->number = number;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string s = ConditionSection(ds, view, ConditionItem(number));
  // Only Condition Code is required; the other codes read as 0 when absent.
  if (ReadRequiredShort(s, "Condition Code", &record->condition_code, status) != 0 ||
      ReadShortEntry(s, "Operation Code", &record->operation_code, status) != 0 ||
      ReadShortEntry(s, "Logical Operation Code", &record->logical_operation_code,
                     status) != 0 ||
      ReadToken(s, "Left Token ID", "Left Token", false, &record->left, status) != 0 ||
      ReadToken(s, "Right1 Token ID", "Right1 Token", false, &record->right1, status) != 0) {
    return -1;
  }
  // Right2 is read only for a non-zero operation code, matching WriteCondition, which removes it
  // otherwise.
  if (record->operation_code != 0 &&
      ReadToken(s, "Right2 Token ID", "Right2 Token", false, &record->right2, status) != 0) {
    return -1;
  }
  if (ReadShortEntry(s, "Open Code", &record->open_code, status) != 0) return -1;
  return ReadShortEntry(s, "Close Code", &record->close_code, status);
}

int WriteCondition(int32_t handle, const char* ds, const char* view, int16_t number,
                   const ConditionRecord* record, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string item = ConditionItem(number);
  const std::string view_section = ViewSection(ds, view);
  const std::string section = ConditionSection(ds, view, item);
  // A null record removes the section and the list item, without registering the view.
  if (record == nullptr) {
    if (DeleteSection(section, status) != 0) return -1;
    return RemoveFromLineList(view_section, "@ Condition List", item.c_str(), status);
  }
  if (RegisterView(ds, view, status) != 0) return -1;
  if (ListAddToKey(Path(), view_section.c_str(), "@ Condition List", item.c_str(), status) !=
      0) {
    return -1;
  }
  const ConditionRecord& c = *record;
  // Decides whether the Right2 keys are written or removed, so the section never holds a stale
  // Right2 for a zero operation code.
  const bool right2 = c.operation_code != 0;
  return Rewrite(
      section,
      [&](const char* p, const char* s) {
        // Operation codes are removed when zero, but Open Code and Close Code are always written,
        // even as 0.
        if (SecPutShortHeld(p, s, "Condition Code", c.condition_code, status) != 0 ||
            PutShortUnlessZero(p, s, "Operation Code", c.operation_code, status) != 0 ||
            PutShortUnlessZero(p, s, "Logical Operation Code", c.logical_operation_code,
                               status) != 0 ||
            PutKind(p, s, "Left Token ID", c.left, true, status) != 0 ||
            PutToken(p, s, "Left Token", c.left, true, status) != 0 ||
            PutKind(p, s, "Right1 Token ID", c.right1, true, status) != 0 ||
            PutToken(p, s, "Right1 Token", c.right1, true, status) != 0 ||
            PutKind(p, s, "Right2 Token ID", c.right2, right2, status) != 0 ||
            PutToken(p, s, "Right2 Token", c.right2, right2, status) != 0 ||
            SecPutShortHeld(p, s, "Open Code", c.open_code, status) != 0) {
          return -1;
        }
        return SecPutShortHeld(p, s, "Close Code", c.close_code, status);
      },
      status);
}

// ---- Expressions -------------------------------------------------------------

int ListExpressions(int32_t handle, const char* ds, const char* view,
                    std::vector<std::string>* names, Status* status) {
  *status = 0;
  names->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::string list;
  bool present;
  if (ReadLine(ViewSection(ds, view), "@ Expression List", &list, &present, status) != 0) {
    return -1;
  }
  // Same slot rule as ListColumnMarks: a name of kExpressionNameSlot bytes or more fails with
  // kStatusListTooLong.
  for (std::string& name : Items(list)) {
    if (name.size() >= kExpressionNameSlot) {
      *status = kStatusListTooLong;
      return -1;
    }
    names->push_back(std::move(name));
  }
  return 0;
}

int ReadExpression(int32_t handle, const char* ds, const char* view, const char* name,
                   ExpressionRecord* record, Status* status) {
  *status = 0;
  std::memset(record, 0, sizeof *record);
  if (LockHandleCheck(handle, status) != 0) return -1;
  CopyField(record->name, sizeof record->name, name);
  const std::string s = ExpressionSection(ds, view, name);
  // Token texts are required here, unlike in conditions, and Item3 exists only when Operation
  // Code2 is non-zero.
  if (ReadRequiredShort(s, "Operation Code1", &record->operation_code1, status) != 0 ||
      ReadShortEntry(s, "Operation Code2", &record->operation_code2, status) != 0 ||
      ReadToken(s, "Item1 Token ID", "Item1 Token", true, &record->item1, status) != 0 ||
      ReadToken(s, "Item2 Token ID", "Item2 Token", true, &record->item2, status) != 0) {
    return -1;
  }
  if (record->operation_code2 != 0 &&
      ReadToken(s, "Item3 Token ID", "Item3 Token", true, &record->item3, status) != 0) {
    return -1;
  }
  return 0;
}

int WriteExpression(int32_t handle, const char* ds, const char* view, const char* name,
                    const ExpressionRecord* record, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string view_section = ViewSection(ds, view);
  const std::string section = ExpressionSection(ds, view, name);
  if (record == nullptr) {
    if (DeleteSection(section, status) != 0) return -1;
    // Deleting needs no view registration; the name itself is the list item.
    return RemoveFromLineList(view_section, "@ Expression List", name, status);
  }
  if (RegisterView(ds, view, status) != 0) return -1;
  if (ListAddToKey(Path(), view_section.c_str(), "@ Expression List", name, status) != 0) {
    return -1;
  }
  const ExpressionRecord& e = *record;
  // Item3's keys are written only for a non-zero second operation code, or removed.
  const bool item3 = e.operation_code2 != 0;
  return Rewrite(
      section,
      [&](const char* p, const char* s) {
        if (SecPutShortHeld(p, s, "Operation Code1", e.operation_code1, status) != 0 ||
            PutShortUnlessZero(p, s, "Operation Code2", e.operation_code2, status) != 0 ||
            PutKind(p, s, "Item1 Token ID", e.item1, true, status) != 0 ||
            PutToken(p, s, "Item1 Token", e.item1, true, status) != 0 ||
            PutKind(p, s, "Item2 Token ID", e.item2, true, status) != 0 ||
            PutToken(p, s, "Item2 Token", e.item2, true, status) != 0 ||
            PutKind(p, s, "Item3 Token ID", e.item3, item3, status) != 0) {
          return -1;
        }
        return PutToken(p, s, "Item3 Token", e.item3, item3, status);
      },
      status);
}

// ---- Relations -------------------------------------------------------------

int ReadRelations(int32_t handle, const char* ds, const char* view,
                  std::vector<RelationRecord>* relations, Status* status) {
  *status = 0;
  relations->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::string list;
  bool present;
  if (ReadLine(ViewSection(ds, view), "@ Relation List", &list, &present, status) != 0) {
    return -1;
  }
  // Each list item names a pair of tables. Color is required and Join reads as 0 when absent; a
  // pair that cannot be split fails the whole read.
  for (const std::string& pair : Items(list)) {
    RelationRecord r;
    std::memset(&r, 0, sizeof r);
    if (SplitQualified(pair, &r.tables, status) != 0) return -1;
    const std::string section = RelationSection(ds, view, pair);
    int16_t colour = 0, join = 0;
    if (ReadRequiredShort(section, "Color", &colour, status) != 0) return -1;
    if (ReadShortEntry(section, "Join", &join, status) != 0) return -1;
    r.color = colour;
    r.join = join;
    relations->push_back(r);
  }
  return 0;
}

int ReadRelationObjects(int32_t handle, const char* ds, const char* view,
                        const QualifiedName& tables, std::vector<QualifiedName>* objects,
                        Status* status) {
  *status = 0;
  objects->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  std::string list;
  bool present;
  // The object list lives in the section of the table pair, not in the view section.
  if (ReadLine(RelationSection(ds, view, PairItem(tables)), "@ Relation Object List", &list,
               &present, status) != 0) {
    return -1;
  }
  for (const std::string& item : Items(list)) {
    QualifiedName q;
    if (SplitQualified(item, &q, status) != 0) return -1;
    objects->push_back(q);
  }
  return 0;
}

int WriteRelation(int32_t handle, const char* ds, const char* view,
                  const QualifiedName& tables, int32_t colour, int32_t join, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (RegisterView(ds, view, status) != 0) return -1;
  const std::string pair = PairItem(tables);
  if (ListAddToKey(Path(), ViewSection(ds, view).c_str(), "@ Relation List", pair.c_str(),
                   status) != 0) {
    return -1;
  }
  return Rewrite(
      RelationSection(ds, view, pair),
      [&](const char* p, const char* s) {
        // colour and join keep only their low 16 bits; for example, 65537 is stored as 1. Both
        // keys are written even when zero.
        if (SecPutShortHeld(p, s, "Color", static_cast<int16_t>(colour), status) != 0) {
          return -1;
        }
        return SecPutShortHeld(p, s, "Join", static_cast<int16_t>(join), status);
      },
      status);
}

int DeleteRelation(int32_t handle, const char* ds, const char* view,
                   const QualifiedName& tables, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string pair = PairItem(tables);
  // Deleting the section also removes its "@ Relation Object List".
  if (DeleteSection(RelationSection(ds, view, pair), status) != 0) return -1;
  return RemoveFromLineList(ViewSection(ds, view), "@ Relation List", pair.c_str(), status);
}

int AddRelationObject(int32_t handle, const char* ds, const char* view,
                      const QualifiedName& tables, const QualifiedName& columns,
                      Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (RegisterView(ds, view, status) != 0) return -1;
  // Only the pair's object list changes. The pair is not added to "@ Relation List", so
  // ReadRelations lists it only after WriteRelation.
  return ListAddToKey(Path(), RelationSection(ds, view, PairItem(tables)).c_str(),
                      "@ Relation Object List", PairItem(columns).c_str(), status);
}

int RemoveRelationObject(int32_t handle, const char* ds, const char* view,
                         const QualifiedName& tables, const QualifiedName& columns,
                         Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  // Removal does not register the view.
  return RemoveFromLineList(RelationSection(ds, view, PairItem(tables)),
                            "@ Relation Object List", PairItem(columns).c_str(), status);
}
