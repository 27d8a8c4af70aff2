// Qlcfmt32: the configuration library. Its four exports, in their
// historical order (the numbers callers on the original platform used to
// import them by; this platform imports by name only):
//
//   1  DCnfProc          the dialog procedure of both settings dialogs
//   2  ConfigToolDialog  default registry tree, then a modeless dialog
//   3  qdbInputSvrCnf    the server settings dialog, modal
//   4  qdbInputCliCnf    the client settings dialog, modal
//
// Nothing else leaves the library (a version script hides the rest), so a
// program that loads it keeps its own copies of everything it links.
//
// Windows are wxWindow pointers passed as void*; null means no owner. The
// dialogs need a display: a process without a wxWidgets application gets
// one made for it on the first call, and a call that cannot open a display
// answers as a dialog that could not be created.
//
// Loading at run time: the server's desktop front end will load
// build/lib/libQlcfmt32.so (ProgramDir() + "../lib/") with
// platform::SharedLibrary, look up "qdbInputSvrCnf" and call it with its
// main window while the service is stopped. The headless server never
// loads it.
//
// All calls belong to the thread that runs the toolkit's message loop. One
// settings dialog is open at a time in a process.
#ifndef CONFIG_QLCFMT32_H_
#define CONFIG_QLCFMT32_H_

#include <cstdint>

#include "config/dialog_messages.h"

extern "C" {

// Writes the default registry tree of the kind (kCnfServer or kCnfClient)
// unless that side exists, sets *open_flag to 1 and shows the settings
// dialog modelessly. When the dialog goes away it sets *open_flag to 0 and
// ends the caller's message loop. Answers the dialog, or null when it could
// not be created. open_flag must outlive the dialog.
void* ConfigToolDialog(void* owner, int* open_flag, int kind);

// Show the server or client settings dialog modally. 1 when the values were
// validated and saved, 0 when the operator cancelled, -1 when the dialog
// could not be created.
int qdbInputSvrCnf(void* owner);
int qdbInputCliCnf(void* owner);

}  // extern "C"

#endif  // CONFIG_QLCFMT32_H_
