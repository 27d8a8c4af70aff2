// The behaviour of both settings dialogs, behind the exported DCnfProc:
// opening (loading and filling the controls), the browse buttons that
// follow the folder edits' focus, OK (validate, save, close), cancel, help,
// and destruction. It talks to its window only through DialogView, so it
// runs without a display under a test's own view.
//
// Process-wide state (one settings dialog at a time): the settings record
// while a dialog is open, its kind, the remembered folder edit, the modal
// flag and the caller's open flag. Only the toolkit's thread touches it.
//
//   modal flag   set by            closing                  destruction
//   1 (initial)  qdbInput*Cnf      end the modal loop (1/0)  nothing more
//   0            ConfigToolDialog  destroy the dialog        *open_flag = 0,
//                                                            quit the loop
#ifndef CONFIG_DIALOG_PROC_H_
#define CONFIG_DIALOG_PROC_H_

#include <cstdint>
#include <string>

#include "config/config_validation.h"

namespace cnf {

// What the procedure needs of a dialog window. Texts are Shift-JIS.
class DialogView {
 public:
  virtual ~DialogView() = default;
  // false when the text has no Shift-JIS form (*text then holds what has).
  virtual bool ControlText(int id, std::string* text) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  // At most chars characters can be typed into the edit.
  virtual void LimitText(int id, int chars) = 0;
  virtual void SetLevelRange(int low, int high) = 0;
  virtual void EnableControl(int id, bool on) = 0;
  // The id of the control that has the focus; 0 when none of the dialog's.
  virtual int FocusedControl() = 0;
  virtual void FocusControl(int id) = 0;
  virtual void CentreOnDesktop() = 0;
  // A message box with the caption "Vandro" and the information icon.
  virtual void ShowMessage(int number) = 0;
  // The toolkit's folder chooser, starting at start. true with the chosen
  // folder (ending with '/') on OK.
  virtual bool PickFolder(const std::string& start, std::string* folder) = 0;
  virtual void ShowHelp(int context) = 0;
  virtual void CloseModal(int result) = 0;
  virtual void DestroyDialog() = 0;
  // Ends the message loop of the program that called ConfigToolDialog.
  virtual void QuitMessageLoop() = 0;
};

// Help contexts of the two dialogs.
constexpr int kHelpServer = 6;
constexpr int kHelpClient = 7;

// DCnfProc's work.
int DialogProc(DialogView* view, unsigned message, uintptr_t wparam, intptr_t lparam);

// DCnfProc is driven with a dialog's handle: for the library's dialogs their
// window, the handle ConfigToolDialog answers. A dialog registers its handle
// with its view before its first message and unregisters it as it goes;
// DCnfProc answers 0 and does nothing for a handle it does not know.
void RegisterDialog(void* handle, DialogView* view);
void UnregisterDialog(void* handle);

void SetModal(bool modal);
bool IsModal();
// The flag ConfigToolDialog's caller watches; set to 0 when a modeless
// dialog goes away.
void SetOpenFlag(int* open_flag);

// Replaces the free-space measurement (null restores the real one).
void SetFreeSpaceProbe(FreeSpaceProbe probe);

}  // namespace cnf

#endif  // CONFIG_DIALOG_PROC_H_
