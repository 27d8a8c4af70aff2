// The configuration library (libQlcfmt32.so) as the settings command uses
// it: loaded by name the first time it is needed and kept for the life of
// the process, since its dialogs share the desktop's toolkit.
#ifndef SERVER_SHELL_CONFIG_LIBRARY_H_
#define SERVER_SHELL_CONFIG_LIBRARY_H_

#include <string>

// The library's file name and the export the server calls.
constexpr char kConfigLibraryName[] = "libQlcfmt32.so";
constexpr char kServerSettingsExport[] = "qdbInputSvrCnf";

// The export's type: owner is the toolkit window that owns the dialog (null
// for none). Its result (1 saved, 0 cancelled, -1 no dialog) is not used.
extern "C" {
typedef int ServerSettingsFn(void* owner);
}

// Finds the export, looking in the program's ../lib/ folder, then beside
// the program, then wherever the system looks for libraries. Null with why
// when the library or its export cannot be found.
// REQUIRES: the window thread.
ServerSettingsFn* FindServerSettingsDialog(std::string* why);

// Shows the server settings dialog modally with owner as its parent. When
// the library cannot be had, says so in the event pane instead (the fixed
// line, then the reason) and returns false.
// REQUIRES: the window thread; the service is stopped.
bool RunServerSettingsDialog(void* owner);

#endif  // SERVER_SHELL_CONFIG_LIBRARY_H_
