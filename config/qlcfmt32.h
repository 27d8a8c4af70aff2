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

// Messages of DCnfProc, numbered as on the original platform.
enum : unsigned {
  kCnfDestroy = 0x0002,         // the dialog goes away
  kCnfInitDialog = 0x0110,      // lparam: 1 server dialog, 0 client dialog
  kCnfCommand = 0x0111,         // wparam: control id | notification << 16
  kCnfCtlColorStatic = 0x0138,  // wparam: control id; answers 1 when the
                                // control is painted with the window colour
};
// Notifications of kCnfCommand.
enum : unsigned {
  kCnfClicked = 0,             // a button was pressed
  kCnfButtonKillFocus = 7,     // a browse button lost the focus
  kCnfEditSetFocus = 0x0100,   // an edit gained the focus
  kCnfEditKillFocus = 0x0200,  // an edit lost the focus
};

// Control ids of the dialogs.
enum : int {
  kCnfIdOk = 1,
  kCnfIdCancel = 2,
  kCnfIdHelp = 9,
  kCnfIdLevel = 1006,
  kCnfIdPort = 1007,
  kCnfIdPublicFolder = 1008,
  kCnfIdPrivateFolder = 1009,
  kCnfIdTempFolder = 1010,
  kCnfIdAddress0 = 1011,  // ... kCnfIdAddress0 + 3
  kCnfIdLevelSpin = 1016,
  kCnfIdBrowse = 1022,  // public folder (server) or private folder (client)
  kCnfIdAddressFrame = 1023,
  kCnfIdBrowseTemp = 1024,
};

// Kinds of ConfigToolDialog and of kCnfInitDialog.
enum : int { kCnfClient = 0, kCnfServer = 1 };

extern "C" {

// The dialog procedure. dialog is the dialog's cnf::DialogView (the
// library's dialogs pass themselves). Answers 1 for a message it handled
// where the original platform expects that, 0 for everything else.
int DCnfProc(void* dialog, unsigned message, uintptr_t wparam, intptr_t lparam);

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
