// Export, import and copy of whole views. The export text is built in the
// order of the file: the view's header line and lists, then its select
// sections, conditions, expressions and relations.
#include "server/store/view_transfer.h"

#include "server/engine/file_ops.h"
#include "server/store/view_parts.h"
#include "server/store/view_store.h"
#include "server/locks/lock_table.h"

using namespace viewfile;

namespace {

// The export text, refused with 0x9009 as soon as it would outgrow its limit.
class ExportText {
 public:
  // Refuses a piece when the text plus the piece would pass kExportTextMax, and leaves the text as
  // it was, so a refused export never carries a cut piece. For example, with 65500 bytes held, a
  // 10-byte piece makes 65510 and is refused, while a 9-byte piece makes exactly 65509 and is
  // kept.
  bool Add(const std::string& piece, Status* status) {
    if (text_.size() + piece.size() > kExportTextMax) {
      *status = kStatusExportTooLong;
      return false;
    }
    text_ += piece;
    return true;
  }
  // Writes no line end; each caller adds "\r\n" after the last pair of its section, so all pairs
  // of one section share its header's line.
  bool Pair(const char* key, const std::string& value, Status* status) {
    return Add(std::string("\t\t") + key + "=" + value, status);
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// Appends "\t\tkey=value" when the key is there (required: it must be).
int CopyPair(const std::string& section, const char* key, bool required, ExportText* out,
             std::string* value, Status* status) {
  // ReadRequired reports no presence, so a required read that succeeds counts as present; a
  // missing required key already fails inside ReadRequired.
  bool present = true;
  int r = required ? ReadRequired(section, key, value, status)
                   : ReadEntry(section, key, value, &present, status);
  if (r != 0) return -1;
  if (present && !out->Pair(key, *value, status)) return -1;
  // Clearing matters to callers that test the value afterwards: ExportConditions and
  // ExportExpressions take an empty operation code as "no third token", so an absent key must not
  // leave an earlier value behind.
  if (!present) value->clear();
  return 0;
}

// Copies a token's id, which is always required, and then its text. When the id parses as 1, the
// text key is neither read nor written, so "Left Token ID=1" exports only that one pair. Any other
// id also copies the text, which is required only when text_required is set.
int CopyToken(const std::string& section, const char* id_key, const char* text_key,
              bool text_required, ExportText* out, Status* status) {
  std::string kind;
  if (CopyPair(section, id_key, true, out, &kind, status) != 0) return -1;
  if (ParseInt(kind.c_str()) == 1) return 0;
  std::string text;
  return CopyPair(section, text_key, text_required, out, &text, status);
}

// Walks the tables named in the select table list. A table whose source section has no "Column
// List" writes nothing, and its columns are not looked at either. Every section is written under
// the target view's name, with values copied unchanged.
int ExportSelects(const char* ds, const char* source, const char* target,
                  const std::string& tables, ExportText* out, Status* status) {
  for (const std::string& table : Items(tables)) {
    std::string columns;
    bool present;
    if (ReadEntry(SelectSection(ds, source, table.c_str()), "Column List", &columns,
                  &present, status) != 0) {
      return -1;
    }
    if (!present) continue;
    if (!out->Add("[" + SelectSection(ds, target, table.c_str()) + "]\t\tColumn List=" +
                      columns + "\r\n",
                  status)) {
      return -1;
    }
    for (const std::string& column : Items(columns)) {
      const std::string from = SelectColumnSection(ds, source, table.c_str(), column.c_str());
      std::string sort, group;
      bool has_sort, has_group;
      if (ReadEntry(from, "Sort", &sort, &has_sort, status) != 0 ||
          ReadEntry(from, "Group Function", &group, &has_group, status) != 0) {
        return -1;
      }
      // A column with neither "Sort" nor "Group Function" gets no section at all, so the imported
      // view holds no empty column sections.
      if (!has_sort && !has_group) continue;
      std::string line =
          "[" + SelectColumnSection(ds, target, table.c_str(), column.c_str()) + "]";
      if (has_sort) line += "\t\tSort=" + sort;
      if (has_group) line += "\t\tGroup Function=" + group;
      if (!out->Add(line + "\r\n", status)) return -1;
    }
  }
  return 0;
}

// Each condition becomes one line: its renamed section header followed by its pairs in a fixed
// order. The order is the three codes, then the left and right-1 tokens, then the right-2 token
// when the operation asks for it, and last the open and close codes.
int ExportConditions(const char* ds, const char* source, const char* target,
                     const std::string& list, ExportText* out, Status* status) {
  for (const std::string& item : Items(list)) {
    const std::string s = ConditionSection(ds, source, item);
    if (!out->Add("[" + ConditionSection(ds, target, item) + "]", status)) return -1;
    std::string value, operation;
    // value is only scratch and is overwritten by each pair. operation is kept because it decides
    // whether a right-2 token is exported.
    if (CopyPair(s, "Condition Code", true, out, &value, status) != 0 ||
        CopyPair(s, "Operation Code", false, out, &operation, status) != 0 ||
        CopyPair(s, "Logical Operation Code", false, out, &value, status) != 0 ||
        CopyToken(s, "Left Token ID", "Left Token", false, out, status) != 0 ||
        CopyToken(s, "Right1 Token ID", "Right1 Token", false, out, status) != 0) {
      return -1;
    }
    // Right2 is copied only when "Operation Code" is present and parses to a nonzero number. With
    // "Operation Code=0", or with no such key, any Right2 keys in the file are left out of the
    // text.
    if (!operation.empty() && ParseInt(operation.c_str()) != 0 &&
        CopyToken(s, "Right2 Token ID", "Right2 Token", false, out, status) != 0) {
      return -1;
    }
    // Both codes are always written, with "0" when absent, so every exported condition carries
    // them even if the stored section lacks them.
    for (const char* key : {"Open Code", "Close Code"}) {
      bool present;
      if (ReadEntry(s, key, &value, &present, status) != 0) return -1;
      if (!out->Pair(key, present ? value : "0", status)) return -1;
    }
    if (!out->Add("\r\n", status)) return -1;
  }
  return 0;
}

// Works like ExportConditions, except that all token texts are required. The third item is
// exported only when "Operation Code2" is present and parses to a nonzero number.
int ExportExpressions(const char* ds, const char* source, const char* target,
                      const std::string& list, ExportText* out, Status* status) {
  for (const std::string& name : Items(list)) {
    const std::string s = ExpressionSection(ds, source, name.c_str());
    if (!out->Add("[" + ExpressionSection(ds, target, name.c_str()) + "]", status)) return -1;
    std::string value, operation;
    if (CopyPair(s, "Operation Code1", true, out, &value, status) != 0 ||
        CopyPair(s, "Operation Code2", false, out, &operation, status) != 0 ||
        CopyToken(s, "Item1 Token ID", "Item1 Token", true, out, status) != 0 ||
        CopyToken(s, "Item2 Token ID", "Item2 Token", true, out, status) != 0) {
      return -1;
    }
    if (!operation.empty() && ParseInt(operation.c_str()) != 0 &&
        CopyToken(s, "Item3 Token ID", "Item3 Token", true, out, status) != 0) {
      return -1;
    }
    if (!out->Add("\r\n", status)) return -1;
  }
  return 0;
}

// Each relation becomes a line holding the required "Color" and a "Join" that defaults to "0".
// When the object list is present, it follows on a line of its own, read as a whole line with
// ReadLine.
int ExportRelations(const char* ds, const char* source, const char* target,
                    const std::string& list, ExportText* out, Status* status) {
  for (const std::string& pair : Items(list)) {
    const std::string s = RelationSection(ds, source, pair);
    std::string colour, join, objects;
    bool has_join, has_objects;
    if (ReadRequired(s, "Color", &colour, status) != 0 ||
        ReadEntry(s, "Join", &join, &has_join, status) != 0 ||
        ReadLine(s, "@ Relation Object List", &objects, &has_objects, status) != 0) {
      return -1;
    }
    std::string line = "[" + RelationSection(ds, target, pair) + "]\t\tColor=" + colour +
                       "\t\tJoin=" + (has_join ? join : "0") + "\r\n";
    if (has_objects) line += "@ Relation Object List=" + objects + "\r\n";
    if (!out->Add(line, status)) return -1;
  }
  return 0;
}

}  // namespace

// Leaves text empty unless every part succeeds, because the result is moved out only at the end.
// status holds the first failure, since each step stops the chain.
int ExportView(int32_t handle, const char* ds, const char* source, const char* target,
               std::string* text, Status* status) {
  *status = 0;
  text->clear();
  if (LockHandleCheck(handle, status) != 0) return -1;
  const std::string view = ViewSection(ds, source);
  ExportText out;
  std::string security, group, colours;
  bool has_group, has_colours;
  if (ReadRequired(view, "Security", &security, status) != 0 ||
      ReadEntry(view, "Group", &group, &has_group, status) != 0 ||
      ReadEntry(view, "BkColor", &colours, &has_colours, status) != 0) {
    return -1;
  }
  // Example: with Security=1:1:0 and neither Group nor BkColor, the head is "[<target view
  // section>]\t\tSecurity=1:1:0\t\tBkColor=-1\r\n". Group is left out when absent, while BkColor
  // falls back to "-1".
  std::string head = "[" + ViewSection(ds, target) + "]\t\tSecurity=" + security + "\t\t";
  if (has_group) head += "Group=" + group + "\t\t";
  head += "BkColor=" + (has_colours ? colours : std::string("-1")) + "\r\n";
  if (!out.Add(head, status)) return -1;

  const char* kLists[] = {"@ Select List", "@ Select Table List", "@ Condition List",
                          "@ Expression List", "@ Relation List"};
  // The indexes are fixed: entries 1 to 4 feed the four section exporters below. The select list
  // at index 0 is only copied into the text and draws no sections.
  std::string lists[5];
  for (int i = 0; i < 5; ++i) {
    bool present;
    if (ReadLine(view, kLists[i], &lists[i], &present, status) != 0) return -1;
    if (present && !out.Add(std::string(kLists[i]) + "=" + lists[i] + "\r\n", status)) {
      return -1;
    }
  }
  // Sections follow the lists in the order the file holds them, and the first failure stops the
  // rest with its status kept.
  if (ExportSelects(ds, source, target, lists[1], &out, status) != 0 ||
      ExportConditions(ds, source, target, lists[2], &out, status) != 0 ||
      ExportExpressions(ds, source, target, lists[3], &out, status) != 0 ||
      ExportRelations(ds, source, target, lists[4], &out, status) != 0) {
    return -1;
  }
  *text = std::move(out.text());
  return 0;
}

// The text is appended without being parsed, so the section names it carries, not the view
// argument, decide which sections it adds. CopyView keeps the two the same by exporting under the
// target's name.
int ImportView(int32_t handle, const char* ds, const char* view, const char* text,
               size_t length, Status* status) {
  *status = 0;
  if (LockHandleCheck(handle, status) != 0) return -1;
  if (DeleteView(handle, ds, view, status) != 0) {
    // A missing view, whether reported as not in the list or as an absence status, is nothing to
    // delete, and its status is cleared. Any other failure returns before the view is registered.
    bool nothing_there = *status == kStatusItemNotInList || IsAbsence(*status);
    if (!nothing_there) return -1;
    *status = 0;
  }
  if (RegisterView(ds, view, status) != 0) return -1;
  return FileAppend(Path(), text, length, status);
}

// Both handles are checked before anything is read, so an unknown target handle fails without
// exporting the source. ExportView then checks the source handle again on its own.
int CopyView(int32_t source_handle, const char* ds, const char* source,
             int32_t target_handle, const char* target, Status* status) {
  *status = 0;
  if (LockHandleCheck(source_handle, status) != 0 ||
      LockHandleCheck(target_handle, status) != 0) {
    return -1;
  }
  std::string text;
  if (ExportView(source_handle, ds, source, target, &text, status) != 0) return -1;
  return ImportView(target_handle, ds, target, text.data(), text.size(), status);
}
