/*
 * Finds and renames the view named by a view export text's section lines. A section name runs from
 * a leading '[' to the first ']' found by a Shift-JIS aware scan. ViewTextName reads that name
 * from the first line, and RenameViewText rewrites every matching name line by line, leaving other
 * lines and everything after each ']' untouched.
 */
#include "client/view_text.h"

#include <cstring>

#include "platform/sjis.h"

namespace qlclient {

namespace {

// The section name of a section line ("[name]..."), or false. A ']' that is
// the second byte of a two-byte character does not end the name.
bool SectionName(const std::string& line, std::string* name) {
  if (line.empty() || line[0] != '[') return false;
  std::string rest = line.substr(1);
  const char* end = platform::SjisFindChar(rest.c_str(), ']');
  if (end == nullptr) return false;
  name->assign(rest.c_str(), static_cast<size_t>(end - rest.c_str()));
  return true;
}

}  // namespace

bool ViewTextName(const std::string& text, const std::string& ds, std::string* view) {
  std::string name;
  // Only the first line is examined; a text with no '\n' is treated as a single line.
  if (!SectionName(text.substr(0, text.find('\n')), &name)) return false;
  const std::string prefix = ds + ".";
  // The name must be longer than "ds.", so "[DS.]" yields no view.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  *view = name.substr(prefix.size());
  return true;
}

bool RenameViewText(const std::string& text, const std::string& ds, const std::string& view,
                    std::string* out, std::string* why) {
  std::string source;
  if (!ViewTextName(text, ds, &source)) {
    *why = "the text is not a view export of this data source (its first line is not [" +
           platform::Cp932ToUtf8(ds) + ".VIEW])";
    return false;
  }
  if (source == view) {
    *out = text;
    return true;
  }
  const std::string whole = ds + "." + source;
  static const char* const kKinds[] = {"Select", "Condition", "Expression", "Relation"};
  out->clear();
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    // Each piece keeps its '\n', so joining the pieces rebuilds the text byte for byte.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(begin, end - begin), name;
    begin = end;
    if (SectionName(line, &name)) {
      std::string renamed;
      if (name == whole) renamed = ds + "." + view;
      for (const char* kind : kKinds) {
        std::string from = std::string(kind) + "." + whole + ".";
        if (name.compare(0, from.size(), from) == 0)
          renamed = std::string(kind) + "." + ds + "." + view + "." + name.substr(from.size());
      }
      // With view B, "[Select.DS.A.T1]\tx" becomes "[Select.DS.B.T1" plus the original "]\tx";
      // everything from the ']' on is copied unchanged.
      if (!renamed.empty()) line = "[" + renamed + line.substr(1 + name.size());
    }
    *out += line;
  }
  return true;
}

}  // namespace qlclient
