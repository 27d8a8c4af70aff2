// The window of both settings dialogs on wxWidgets: it owns the controls,
// forwards what happens to them to DCnfProc and carries out what the
// procedure asks of a DialogView. The server and client layouts are built
// by server_dialog.cc and client_dialog.cc.
//
// Texts cross the boundary here: the procedure holds Shift-JIS, the
// widgets UTF-8.
#ifndef CONFIG_SETTINGS_DIALOG_H_
#define CONFIG_SETTINGS_DIALOG_H_

#include <wx/wx.h>

#include <map>
#include <string>

#include "config/dialog_proc.h"

class wxSpinButton;

namespace cnf {

wxString ToWx(const std::string& sjis);
// false when the text has no Shift-JIS form; *sjis then has '?' for what
// does not convert.
bool FromWx(const wxString& text, std::string* sjis);

class SettingsDialog : public wxDialog, public DialogView {
 public:
  // Builds the window and its controls; DCnfProc has not seen it yet.
  SettingsDialog(wxWindow* owner, DialogKind kind);
  // Tells DCnfProc the dialog goes away.
  ~SettingsDialog() override;

  // Sends the opening message (what the toolkit's own initialisation does
  // on the original platform).
  void Open();
  // What DCnfProc is driven with: the dialog's window.
  void* handle() { return static_cast<wxWindow*>(this); }

  // ---- DialogView ----
  bool ControlText(int id, std::string* text) override;
  void SetControlText(int id, const std::string& text) override;
  void LimitText(int id, int chars) override;
  void SetLevelRange(int low, int high) override;
  void EnableControl(int id, bool on) override;
  int FocusedControl() override;
  void FocusControl(int id) override;
  void CentreOnDesktop() override;
  void ShowMessage(int number) override;
  bool PickFolder(const std::string& start, std::string* folder) override;
  void ShowHelp(int context) override;
  void CloseModal(int result) override;
  void DestroyDialog() override;
  void QuitMessageLoop() override;

  // ---- For the layouts ----
  wxPanel* panel() { return panel_; }
  // Registers a control under its id; edits with digits set take digits only.
  wxTextCtrl* AddEdit(int id, long style, bool digits);
  wxButton* AddButton(int id, const char* sjis_label);
  wxStaticText* AddLabel(const char* sjis_label);
  void Register(int id, wxWindow* control);
  wxWindow* Control(int id) const;
  // Folder edits report their focus, browse buttons losing theirs.
  void WatchFolderEdit(wxTextCtrl* edit);
  void WatchBrowseButton(wxButton* button);
  // The up-down control of the table level.
  void AttachLevelSpin(wxTextCtrl* level, wxSpinButton* spin);

 private:
  void Command(int id, unsigned code);
  void OnButton(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  DialogKind kind_;
  wxPanel* panel_;
  std::map<int, wxWindow*> controls_;
  wxSpinButton* level_spin_ = nullptr;
  bool destroying_ = false;
};

// The two layouts, in the controls' tab order.
void BuildServerLayout(SettingsDialog* dialog);
void BuildClientLayout(SettingsDialog* dialog);

// The HTML help page of a context, beside the library:
// <library folder>/VandroSE-help/<context>.html.
std::string HelpPage(int context);

}  // namespace cnf

#endif  // CONFIG_SETTINGS_DIALOG_H_
