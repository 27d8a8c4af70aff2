// View export texts as the export service writes them: every section of
// the text is named for one view ("[DS.VIEW]", "[Select.DS.VIEW.T]",
// "[Condition.DS.VIEW.1]", ...), and the import service takes the text as
// it is. A text exported under one name is therefore renamed before it is
// imported under another.
#ifndef CLIENT_VIEW_TEXT_H_
#define CLIENT_VIEW_TEXT_H_

#include <string>

namespace qlclient {

// The view that an export text of data source ds names in its first
// section; false when the text does not begin with a section of ds.
bool ViewTextName(const std::string& text, const std::string& ds, std::string* view);

// The text with every section of its view renamed to view (Shift-JIS
// names). False with *why when the text is not an export text of ds.
bool RenameViewText(const std::string& text, const std::string& ds, const std::string& view,
                    std::string* out, std::string* why);

}  // namespace qlclient

#endif  // CLIENT_VIEW_TEXT_H_
