// The library's exports that show windows (DCnfProc lives with the
// procedure in dialog_proc.cc) and the toolkit it brings up when its caller
// has none.
#include "config/qlcfmt32.h"

#include <wx/wx.h>

#include "config/dialog_proc.h"
#include "config/registry_tree.h"
#include "config/settings_dialog.h"

namespace {

// The one settings dialog a process may have open.
cnf::SettingsDialog* g_open_dialog = nullptr;

// A caller without a wxWidgets application (a program that loaded the
// library by name) gets one here; false when no display can be opened.
bool EnsureToolkit() {
  if (wxTheApp != nullptr) return wxTheApp->IsGUI();
  static bool tried = false;
  static bool ready = false;
  if (tried) return ready;
  tried = true;
  static int argc = 1;
  static char name[] = "Qlcfmt32";
  static char* argv[] = {name, nullptr};
  wxApp::SetInstance(new wxApp());
  ready = wxEntryStart(argc, argv) && wxTheApp != nullptr;
  return ready;
}

int RunModal(void* owner, cnf::DialogKind kind) {
  if (g_open_dialog != nullptr || !EnsureToolkit()) return -1;
  cnf::SetModal(true);
  int result;
  {
    // Destroyed here, not later from the toolkit's idle time: its going
    // away clears the dialog state, which must not hit the next dialog.
    cnf::SettingsDialog dialog(static_cast<wxWindow*>(owner), kind);
    g_open_dialog = &dialog;
    dialog.Open();
    result = dialog.ShowModal();
  }
  g_open_dialog = nullptr;
  return result == 1 ? 1 : 0;
}

}  // namespace

extern "C" {

void* ConfigToolDialog(void* owner, int* open_flag, int kind) {
  if (g_open_dialog != nullptr) return nullptr;
  cnf::SetModal(false);
  cnf::SetOpenFlag(open_flag);
  if (open_flag != nullptr) *open_flag = 1;
  const cnf::DialogKind k =
      kind != kCnfClient ? cnf::DialogKind::kServer : cnf::DialogKind::kClient;
  cnf::BuildDefaultTree(k, cnf::DefaultTreePlaces());
  if (!EnsureToolkit()) {
    if (open_flag != nullptr) *open_flag = 0;
    return nullptr;
  }
  auto* dialog = new cnf::SettingsDialog(static_cast<wxWindow*>(owner), k);
  g_open_dialog = dialog;
  dialog->Bind(wxEVT_DESTROY, [dialog](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() == dialog) g_open_dialog = nullptr;
  });
  dialog->Open();
  dialog->Show();
  // The handle DCnfProc takes: the dialog's window.
  return dialog->handle();
}

int qdbInputSvrCnf(void* owner) { return RunModal(owner, cnf::DialogKind::kServer); }

int qdbInputCliCnf(void* owner) { return RunModal(owner, cnf::DialogKind::kClient); }

}  // extern "C"
