// The boundary where the system's Shift-JIS texts meet the toolkit's
// strings, which a person reads.
#ifndef SERVER_DESKTOP_UI_TEXT_H_
#define SERVER_DESKTOP_UI_TEXT_H_

#include <wx/string.h>

#include <string>

#include "platform/sjis.h"

inline wxString Ui(const char* sjis) { return wxString::FromUTF8(platform::Cp932ToUtf8(sjis)); }

inline std::string Utf8(const wxString& text) { return text.utf8_string(); }

#endif  // SERVER_DESKTOP_UI_TEXT_H_
