// Sections: text conversion, construction and destruction, the controls'
// events, the DialogView operations, the help pages.
#include "config/settings_dialog.h"

#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/fontenum.h>
#include <wx/spinbutt.h>
#include <wx/utils.h>

#include <algorithm>

#include "config/config_texts.h"
#include "config/dialog_messages.h"
#include "platform/env.h"
#include "platform/shared_library.h"
#include "platform/sjis.h"

namespace cnf {

// ---- Text conversion ----

wxString ToWx(const std::string& sjis) { return wxString::FromUTF8(platform::Cp932ToUtf8(sjis)); }

// The strict conversion is tried first; when a character has no Shift-JIS form, *sjis still
// receives the non-strict conversion and false tells the caller the text was altered.
bool FromWx(const wxString& text, std::string* sjis) {
  const std::string utf8(text.utf8_str());
  if (platform::Utf8ToCp932Strict(utf8, sjis)) return true;
  *sjis = platform::Utf8ToCp932(utf8);
  return false;
}

// ---- Construction ----

SettingsDialog::SettingsDialog(wxWindow* owner, DialogKind kind)
    : wxDialog(owner, wxID_ANY, ToWx(kDialogTitle), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      kind_(kind),
      panel_(new wxPanel(this, wxID_ANY)) {
  // The layouts already ask DCnfProc (the address frame's colour).
  RegisterDialog(handle(), this);
  // A Gothic face as the original dialogs use, when the desktop has one.
  if (wxFontEnumerator::IsValidFacename("IPAGothic")) {
    // Only the face name changes; size and weight stay those of the dialog's font.
    wxFont font = GetFont();
    font.SetFaceName("IPAGothic");
    SetFont(font);
  }
  // The layout builders add controls through AddEdit, AddButton and AddLabel, so controls_ is
  // filled here, before the dialog's own events are bound.
  if (kind == DialogKind::kServer) {
    BuildServerLayout(this);
  } else {
    BuildClientLayout(this);
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel_, 1, wxEXPAND);
  // The dialog is sized to fit the panel and the minimum sizes the layout set.
  SetSizerAndFit(sizer);

  // Enter and Escape raise button events with these ids, which OnButton forwards like clicks.
  SetAffirmativeId(kCnfIdOk);
  SetEscapeId(kCnfIdCancel);
  Bind(wxEVT_BUTTON, &SettingsDialog::OnButton, this);
  Bind(wxEVT_CLOSE_WINDOW, &SettingsDialog::OnClose, this);
}

SettingsDialog::~SettingsDialog() {
  // Set first so that Command drops anything arriving while the dialog is torn down, including
  // calls queued by CallAfter.
  destroying_ = true;
  // The procedure hears of destruction while the dialog is still registered under its handle.
  DCnfProc(handle(), kCnfDestroy, 0, 0);
  UnregisterDialog(handle());
}

void SettingsDialog::Open() {
  const bool server = kind_ == DialogKind::kServer;
  // Default focus is arranged only when initialisation answers 1; any other answer leaves focus to
  // the procedure and the toolkit.
  if (DCnfProc(handle(), kCnfInitDialog, 0,
               server ? kCnfServer : kCnfClient) == 1) {
    // The default focus: the first tab stop, given as the dialog is shown,
    // before it can see a key.
    const int first = server ? kCnfIdPort : kCnfIdAddress0;
    Bind(wxEVT_INIT_DIALOG, [this, first](wxInitDialogEvent& e) {
      e.Skip();
      FocusControl(first);
    });
  }
}

wxTextCtrl* SettingsDialog::AddEdit(int id, long style, bool digits) {
  auto* edit = new wxTextCtrl(panel_, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
  if (digits) {
    // Keys with no character, control characters below space and Delete pass on; of printable keys
    // only 0 to 9 reach the edit, so 'a' is swallowed while Backspace still works.
    edit->Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
      wxChar c = e.GetUnicodeKey();
      bool printable = c != WXK_NONE && c >= WXK_SPACE && c != WXK_DELETE;
      if (!printable || (c >= '0' && c <= '9')) e.Skip();
    });
  }
  Register(id, edit);
  return edit;
}

wxButton* SettingsDialog::AddButton(int id, const char* sjis_label) {
  auto* button = new wxButton(panel_, id, ToWx(sjis_label));
  Register(id, button);
  return button;
}

wxStaticText* SettingsDialog::AddLabel(const char* sjis_label) {
  return new wxStaticText(panel_, wxID_ANY, ToWx(sjis_label));
}

// A second control under the same id replaces the first.
void SettingsDialog::Register(int id, wxWindow* control) { controls_[id] = control; }

wxWindow* SettingsDialog::Control(int id) const {
  auto it = controls_.find(id);
  // nullptr for an id never registered; every caller in this file checks for it.
  return it == controls_.end() ? nullptr : it->second;
}

// ---- Events ----

// Focus changes reach the procedure after the toolkit has settled them, in
// the order they happened, so that a lost focus can tell where it went.
void SettingsDialog::WatchFolderEdit(wxTextCtrl* edit) {
  const int id = edit->GetId();
  edit->Bind(wxEVT_SET_FOCUS, [this, id](wxFocusEvent& e) {
    e.Skip();
    CallAfter([this, id] { Command(id, kCnfEditSetFocus); });
  });
  edit->Bind(wxEVT_KILL_FOCUS, [this, id](wxFocusEvent& e) {
    e.Skip();
    CallAfter([this, id] { Command(id, kCnfEditKillFocus); });
  });
}

void SettingsDialog::WatchBrowseButton(wxButton* button) {
  const int id = button->GetId();
  // Only the loss of focus is reported for the browse button.
  button->Bind(wxEVT_KILL_FOCUS, [this, id](wxFocusEvent& e) {
    e.Skip();
    CallAfter([this, id] { Command(id, kCnfButtonKillFocus); });
  });
}

void SettingsDialog::AttachLevelSpin(wxTextCtrl* level, wxSpinButton* spin) {
  level_spin_ = spin;
  Register(kCnfIdLevelSpin, spin);
  spin->Bind(wxEVT_SPIN, [level](wxSpinEvent& e) {
    // ChangeValue raises no wxEVT_TEXT, so the text handler below does not feed the value back to
    // the control.
    level->ChangeValue(wxString::Format("%d", e.GetPosition()));
  });
  // The arrow keys in the edit step the value as the up-down control does.
  level->Bind(wxEVT_KEY_DOWN, [level, spin](wxKeyEvent& e) {
    int step = e.GetKeyCode() == WXK_UP ? 1 : e.GetKeyCode() == WXK_DOWN ? -1 : 0;
    if (step == 0) {
      e.Skip();
      return;
    }
    long value = 0;
    // Text that is no number steps from the control's value instead. Example: range 1 to 5 and
    // text "5", Up clamps 6 to 5; text "x" with the control at 2, Down gives 1.
    if (!level->GetValue().ToLong(&value)) value = spin->GetValue();
    value = std::clamp<long>(value + step, spin->GetMin(), spin->GetMax());
    spin->SetValue(static_cast<int>(value));
    level->ChangeValue(wxString::Format("%ld", value));
  });
  level->Bind(wxEVT_TEXT, [level, spin](wxCommandEvent& e) {
    e.Skip();
    long value = 0;
    // Typed text moves the control only when it is a number inside the range; other text stays as
    // typed for the procedure to judge.
    if (level->GetValue().ToLong(&value) && value >= spin->GetMin() && value <= spin->GetMax()) {
      spin->SetValue(static_cast<int>(value));
    }
  });
}

void SettingsDialog::Command(int id, unsigned code) {
  if (destroying_) return;
  // The id fills the low 16 bits and the code the bits above: id 5 with code 1 gives 0x10005.
  DCnfProc(handle(), kCnfCommand,
           static_cast<uintptr_t>(id) | (static_cast<uintptr_t>(code) << 16), 0);
}

void SettingsDialog::OnButton(wxCommandEvent& event) { Command(event.GetId(), kCnfClicked); }

// The caption's close box is the cancel button.
void SettingsDialog::OnClose(wxCloseEvent&) { Command(kCnfIdCancel, kCnfClicked); }

// ---- DialogView ----

bool SettingsDialog::ControlText(int id, std::string* text) {
  // Cleared first, so a missing or non-edit control yields "" and true; false comes only when the
  // edit's text lost characters in conversion.
  text->clear();
  auto* edit = dynamic_cast<wxTextCtrl*>(Control(id));
  return edit == nullptr || FromWx(edit->GetValue(), text);
}

void SettingsDialog::SetControlText(int id, const std::string& text) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Control(id))) edit->ChangeValue(ToWx(text));
}

void SettingsDialog::LimitText(int id, int chars) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Control(id))) edit->SetMaxLength(chars);
}

void SettingsDialog::SetLevelRange(int low, int high) {
  // level_spin_ is set only by AttachLevelSpin; without it the call does nothing.
  if (level_spin_ == nullptr) return;
  level_spin_->SetRange(low, high);
  long value = 0;
  auto* level = dynamic_cast<wxTextCtrl*>(Control(kCnfIdLevel));
  // The control's value follows the edit only when the edit holds a number inside the new range.
  if (level && level->GetValue().ToLong(&value) && value >= low && value <= high) {
    level_spin_->SetValue(static_cast<int>(value));
  }
}

void SettingsDialog::EnableControl(int id, bool on) {
  if (wxWindow* w = Control(id)) w->Enable(on);
}

int SettingsDialog::FocusedControl() {
  wxWindow* focus = wxWindow::FindFocus();
  for (const auto& [id, control] : controls_) {
    if (control == focus) return id;
  }
  // 0 when the focus is on no registered control, or on no window at all.
  return 0;
}

void SettingsDialog::FocusControl(int id) {
  if (wxWindow* w = Control(id)) w->SetFocus();
}

void SettingsDialog::CentreOnDesktop() { CentreOnScreen(); }

void SettingsDialog::ShowMessage(int number) {
  wxMessageBox(ToWx(MessageText(number)), ToWx(kMessageCaption), wxOK | wxICON_INFORMATION, this);
}

bool SettingsDialog::PickFolder(const std::string& start, std::string* folder) {
  wxDirDialog picker(this, ToWx(kPickerTitle), ToWx(start),
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (picker.ShowModal() != wxID_OK) return false;
  std::string chosen;
  // A chosen path with no Shift-JIS form is refused with a message, and *folder is left as it was.
  if (!FromWx(picker.GetPath(), &chosen)) {
    ShowMessage(kMsgSettingsFile);
    return false;
  }
  // Example: "/home/u/data" becomes "/home/u/data/"; an empty path becomes "/".
  if (chosen.empty() || chosen.back() != '/') chosen.push_back('/');
  *folder = chosen;
  return true;
}

void SettingsDialog::ShowHelp(int context) {
  wxLaunchDefaultBrowser(
      wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8(HelpPage(context)))));
}

void SettingsDialog::CloseModal(int result) { wxDialog::EndModal(result); }

void SettingsDialog::DestroyDialog() {
  // Hidden at once, since Destroy of a top-level window takes effect only later.
  Hide();
  Destroy();
}

void SettingsDialog::QuitMessageLoop() {
  // ExitMainLoop is called only when an application object exists.
  if (wxTheApp != nullptr) wxTheApp->ExitMainLoop();
}

// ---- Help ----

std::string HelpPage(int context) {
  // Worked out once: the library's own folder does not move. Beside the
  // library in a build; in the shared data of an installation, whose
  // library folder may be one level deeper (a multiarch folder).
  static const std::string folder = [] {
    // The folder of the module that holds this very function.
    const std::string lib =
        platform::DirName(platform::ModulePathOf(reinterpret_cast<const void*>(&HelpPage)));
    for (const std::string& f : {lib + "VandroSE-help/", lib + "../share/vandro-se-server/help/",
                                 lib + "../../share/vandro-se-server/help/"}) {
      if (platform::Env::Current()->IsDirectory(f)) return f;
    }
    // When no candidate exists, the build location is named anyway.
    return lib + "VandroSE-help/";
  }();
  // Example: context 42 gives the folder followed by "42.html".
  return folder + std::to_string(context) + ".html";
}

}  // namespace cnf
