/*
 * Implements the dialog procedure of both settings dialogs over DialogView, keeping its state in
 * one process-wide DialogState. DCnfProc finds the view registered for a handle and passes it to
 * DialogProc, which splits wparam into control id and notification and dispatches. OnInit creates
 * and loads the record and fills the controls. The focus notifications enable a browse button and
 * remember which folder edit it serves, and OnOk reads, validates, saves and closes. OnDestroy
 * drops the record, so OK after destruction does nothing until the next kCnfInitDialog.
 */
#include "config/dialog_proc.h"

#include <map>
#include <memory>

#include "config/dialog_messages.h"
#include "config/registry_tree.h"

namespace cnf {

namespace {

struct DialogState {
  // OnOk returns at once while this is null.
  std::unique_ptr<SettingsRecord> record;  // while a dialog is open
  DialogKind kind = DialogKind::kClient;
  // 0 when none is remembered. OnBrowse acts only when the clicked button is the one that serves
  // this edit.
  int remembered_edit = 0;  // the folder edit a browse button serves
  // true closes through CloseModal and leaves the message loop alone on destruction. false
  // destroys the window and, on destruction, clears *open_flag and quits the loop.
  bool modal = true;
  // Not owned. While null, destruction clears no flag.
  int* open_flag = nullptr;
  // Asked by OnOk for the client's temporary folder; SetFreeSpaceProbe swaps it.
  FreeSpaceProbe probe = MeasureFreeSpace;
  std::map<void*, DialogView*> views;  // by the handle DCnfProc is given
};

DialogState& State() {
  static DialogState* state = new DialogState();  // outlives static destruction
  return *state;
}

bool IsBrowseButton(int id) { return id == kCnfIdBrowse || id == kCnfIdBrowseTemp; }

// The browse button that serves a folder edit; 0 for other controls.
int ButtonOf(int edit) {
  switch (edit) {
    case kCnfIdPublicFolder:
    case kCnfIdPrivateFolder:
      return kCnfIdBrowse;
    case kCnfIdTempFolder:
      return kCnfIdBrowseTemp;
    default:
      return 0;
  }
}

// Called only after a successful load, so a failed load leaves every control as it was.
void FillControls(DialogView* view, DialogKind kind, const SettingsRecord& r) {
  if (kind == DialogKind::kServer) {
    ServerFields f = ServerFieldsOf(r);
    view->SetControlText(kCnfIdLevel, f.level);
    view->SetControlText(kCnfIdPublicFolder, f.pub_path);
    view->SetControlText(kCnfIdPort, f.port);
  } else {
    ClientFields f = ClientFieldsOf(r);
    for (int i = 0; i < 4; ++i) view->SetControlText(kCnfIdAddress0 + i, f.address[i]);
    view->SetControlText(kCnfIdPrivateFolder, f.prv_path);
    view->SetControlText(kCnfIdTempFolder, f.tmp_path);
    view->SetControlText(kCnfIdPort, f.port);
  }
}

int OnInit(DialogView* view, intptr_t kind_param) {
  DialogState& s = State();
  // A fresh record for each opening, so nothing from a previous dialog carries over.
  s.record = std::make_unique<SettingsRecord>();
  s.kind = kind_param == kCnfServer ? DialogKind::kServer : DialogKind::kClient;
  s.remembered_edit = 0;

  if (s.kind == DialogKind::kServer) {
    view->LimitText(kCnfIdLevel, 1);
    view->SetLevelRange(1, 5);
    view->LimitText(kCnfIdPublicFolder, 260);
  } else {
    for (int i = 0; i < 4; ++i) view->LimitText(kCnfIdAddress0 + i, 3);
    view->LimitText(kCnfIdPrivateFolder, 260);
    view->LimitText(kCnfIdTempFolder, 260);
  }
  // Six characters allow ports above 65535, such as 999999, which validation accepts.
  view->LimitText(kCnfIdPort, 6);

  // A failed load shows kMsgSettingsFile, but the dialog still opens with its controls unfilled.
  if (LoadSettings(s.kind, s.record.get()) == kValid) {
    FillControls(view, s.kind, *s.record);
  } else {
    view->ShowMessage(kMsgSettingsFile);
  }
  // Browse buttons stay disabled until a folder edit takes the focus.
  view->EnableControl(kCnfIdBrowse, false);
  if (s.kind == DialogKind::kClient) view->EnableControl(kCnfIdBrowseTemp, false);
  // A server without a public folder yet: its browse button is ready at
  // once (a new operator does not know to enter the edit first), and the
  // picker starts at the installation folder.
  if (s.kind == DialogKind::kServer && s.record->pub_path.empty()) {
    view->EnableControl(kCnfIdBrowse, true);
    s.remembered_edit = kCnfIdPublicFolder;
  }
  view->CentreOnDesktop();
  return 1;
}

void Close(DialogView* view, int result) {
  if (State().modal) {
    view->CloseModal(result);
  } else {
    view->DestroyDialog();
  }
}

void OnOk(DialogView* view) {
  DialogState& s = State();
  if (!s.record) return;
  // Validation writes into a copy, so a refused OK leaves the open record as loaded.
  SettingsRecord r = *s.record;
  // A character the system's texts cannot hold would be stored as another
  // one, and a folder would name another place: refused as unsavable.
  bool held = true;
  // The read happens before the &&, so every control is read even after one fails, and held stays
  // false once any read has failed.
  auto read = [&](int id, std::string* field) { held = view->ControlText(id, field) && held; };
  int check;
  if (s.kind == DialogKind::kServer) {
    ServerFields f;
    read(kCnfIdPort, &f.port);
    read(kCnfIdLevel, &f.level);
    read(kCnfIdPublicFolder, &f.pub_path);
    // Text with no Shift-JIS form stops OK with kMsgSettingsFile before any validation runs.
    check = held ? ValidateServer(f, &r) : kMsgSettingsFile;
  } else {
    ClientFields f;
    for (int i = 0; i < 4; ++i) read(kCnfIdAddress0 + i, &f.address[i]);
    read(kCnfIdPort, &f.port);
    read(kCnfIdPrivateFolder, &f.prv_path);
    read(kCnfIdTempFolder, &f.tmp_path);
    check = held ? ValidateClient(f, s.probe, &r) : kMsgSettingsFile;
  }
  if (check != kValid) {
    view->ShowMessage(check);
    return;
  }
  *s.record = r;
  if (SaveSettings(s.kind, r) != kValid) {
    view->ShowMessage(kMsgSettingsFile);
    return;
  }
  Close(view, 1);
}

void OnBrowse(DialogView* view, int button) {
  DialogState& s = State();
  int edit = s.remembered_edit;
  // A click with no remembered edit, or on the other edit's button, is ignored.
  if (edit == 0 || ButtonOf(edit) != button) return;
  std::string folder;
  std::string start;
  view->ControlText(edit, &start);
  // Only an empty public folder starts at the installation folder. Other edits start from their
  // own text, even when empty.
  if (start.empty() && edit == kCnfIdPublicFolder) start = InstallFolder();
  if (view->PickFolder(start, &folder)) {
    view->SetControlText(edit, folder);
    if (s.record) {
      // Any edit other than the public and private folders is taken to be the temporary folder.
      std::string* field = edit == kCnfIdPublicFolder    ? &s.record->pub_path
                           : edit == kCnfIdPrivateFolder ? &s.record->prv_path
                                                         : &s.record->tmp_path;
      *field = folder;
    }
  }
  // Focus returns to the edit whether or not a folder was chosen.
  view->FocusControl(edit);
}

int OnCommand(DialogView* view, int id, unsigned code) {
  DialogState& s = State();
  if (code == kCnfEditSetFocus && ButtonOf(id) != 0) {
    view->EnableControl(ButtonOf(id), true);
    s.remembered_edit = id;
    return 0;
  }
  if (code == kCnfEditKillFocus && ButtonOf(id) != 0) {
    // The button and memory survive only when focus moved to a browse button, so the click that
    // follows still reaches OnBrowse.
    if (!IsBrowseButton(view->FocusedControl())) {
      view->EnableControl(ButtonOf(id), false);
      s.remembered_edit = 0;
    }
    return 0;
  }
  if (code == kCnfButtonKillFocus && IsBrowseButton(id)) {
    // The remembered edit is kept; only the edit's own loss of focus clears it.
    view->EnableControl(id, false);
    return 0;
  }
  // Beyond the focus notifications, only clicks act, and every command answers 0.
  if (code != kCnfClicked) return 0;
  switch (id) {
    case kCnfIdOk:
      OnOk(view);
      break;
    case kCnfIdCancel:
      Close(view, 0);
      break;
    case kCnfIdHelp:
      view->ShowHelp(s.kind == DialogKind::kServer ? kHelpServer : kHelpClient);
      break;
    case kCnfIdBrowse:
    case kCnfIdBrowseTemp:
      OnBrowse(view, id);
      break;
    default:
      break;
  }
  return 0;
}

void OnDestroy(DialogView* view) {
  DialogState& s = State();
  s.record.reset();
  s.remembered_edit = 0;
  if (!s.modal) {
    if (s.open_flag != nullptr) *s.open_flag = 0;
    view->QuitMessageLoop();
  }
}

}  // namespace

int DialogProc(DialogView* view, unsigned message, uintptr_t wparam, intptr_t lparam) {
  if (view == nullptr) return 0;
  switch (message) {
    case kCnfInitDialog:
      return OnInit(view, lparam);
    case kCnfCommand:
      // The low 16 bits carry the id and the next 16 the notification: 0x020003F2 gives id 1010
      // and kCnfEditKillFocus.
      return OnCommand(view, static_cast<int>(wparam & 0xFFFF),
                       static_cast<unsigned>((wparam >> 16) & 0xFFFF));
    case kCnfCtlColorStatic:
      return (wparam & 0xFFFF) == static_cast<uintptr_t>(kCnfIdAddressFrame) ? 1 : 0;
    case kCnfDestroy:
      OnDestroy(view);
      return 0;
    default:
      return 0;
  }
}

void RegisterDialog(void* handle, DialogView* view) {
  // A null handle or view is not registered. Registering a handle again replaces its view.
  if (handle != nullptr && view != nullptr) State().views[handle] = view;
}

void UnregisterDialog(void* handle) { State().views.erase(handle); }

void SetModal(bool modal) { State().modal = modal; }
bool IsModal() { return State().modal; }
void SetOpenFlag(int* open_flag) { State().open_flag = open_flag; }
void SetFreeSpaceProbe(FreeSpaceProbe probe) {
  // An empty function could not be called, so null brings back MeasureFreeSpace.
  State().probe = probe ? std::move(probe) : FreeSpaceProbe(MeasureFreeSpace);
}

}  // namespace cnf

// The handle is looked up rather than cast: a caller holds the dialog's
// window, whose address is not that of the view it is too.
extern "C" int DCnfProc(void* dialog, unsigned message, uintptr_t wparam, intptr_t lparam) {
  // An unknown or null handle answers 0 without reaching DialogProc.
  const auto& views = cnf::State().views;
  auto it = views.find(dialog);
  return it == views.end() ? 0 : cnf::DialogProc(it->second, message, wparam, lparam);
}
