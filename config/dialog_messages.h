// The messages, notifications and control ids that the settings dialogs
// send to their dialog procedure DCnfProc (numbered as on the original
// platform), and DCnfProc itself, the first export of the library
// (config/qlcfmt32.h lists the four).
#ifndef CONFIG_DIALOG_MESSAGES_H_
#define CONFIG_DIALOG_MESSAGES_H_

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

// The dialog procedure. dialog is the dialog's handle: the window that
// ConfigToolDialog answers (the library's dialogs pass their own). Answers 1
// for a message it handled where the original platform expects that, 0 for
// everything else and for a handle that is no open dialog.
int DCnfProc(void* dialog, unsigned message, uintptr_t wparam, intptr_t lparam);

}  // extern "C"

#endif  // CONFIG_DIALOG_MESSAGES_H_
