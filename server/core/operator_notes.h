// Notes for the operator in plain words, beside the Japanese pane lines:
// what could not be used (the folder, port or file), the system's reason,
// and the fix where there is one (usually a qlreg command line). The front
// end shows them where an operator or a service manager looks first (the
// headless console: standard error); every note also goes to the debug log.
//
// Notes are Shift-JIS like every text of the server (paths come from the
// registry); they are ASCII apart from the paths.
#ifndef SERVER_CORE_OPERATOR_NOTES_H_
#define SERVER_CORE_OPERATOR_NOTES_H_

#include <string>

// Where notes go. Called from any thread, one note at a time; it must not
// take ServerMutex or write notes itself.
using OperatorNoteSink = void (*)(const std::string& note);
void SetOperatorNoteSink(OperatorNoteSink sink);

// Hands a note (one or more lines without a final newline) to the sink, if
// any, and to the debug log.
void OperatorNote(const std::string& note);

// The qlreg command line that writes a value of the server's settings, with
// the registry folder in use spelt out so that it reaches the same hives
// whoever runs it. key is relative to HKCU (as "Software\\Tavik\\..."); a
// data of the form "dword:N" writes a REG_DWORD.
std::string QlregAddCommand(const std::string& key, const char* value,
                            const std::string& data);

#endif  // SERVER_CORE_OPERATOR_NOTES_H_
