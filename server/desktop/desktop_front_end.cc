// Sections: the library's entry point and the toolkit's application, the
// front end's loop, what the console logic asks of the window.
#include "server/desktop/desktop_front_end.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <functional>
#include <vector>

#include "platform/signals.h"
#include "server/desktop/help_viewer.h"
#include "server/desktop/main_window.h"
#include "server/desktop/splash_window.h"
#include "server/desktop/ui_text.h"
#include "server/desktop/version_dialog.h"
#include "server/desktop/window_probe.h"
#include "server/shell/config_library.h"
#include "server/shell/front_end_choice.h"
#include "server/shell/shell_texts.h"

namespace {

// Looks for a termination signal often: the operator's stop by a signal
// should not wait for the pane's tick.
class SignalWatch : public wxTimer {
 public:
  explicit SignalWatch(std::function<void()> check) : check_(std::move(check)) {}
  void Notify() override { check_(); }

 private:
  std::function<void()> check_;
};

class DesktopApp : public wxApp {
 public:
  // The program has read its own command line; the toolkit's default
  // would refuse "-s".
  bool OnInit() override { return true; }
};

}  // namespace

// ---- Entry point ----

namespace {

// Brings the toolkit up once; false when no display can be opened.
bool StartToolkit(int argc, char** argv) {
  static bool tried = false, up = false;
  if (tried) return up;
  tried = true;
  // The toolkit keeps pointers into its argument vector for its lifetime.
  static int toolkit_argc = 0;
  static std::vector<char*> toolkit_argv;
  toolkit_argv.assign(argv, argv + argc);
  toolkit_argv.push_back(nullptr);
  toolkit_argc = argc;
  wxApp::SetInstance(new DesktopApp);
  if (!wxEntryStart(toolkit_argc, toolkit_argv.data())) return false;
  wxTheApp->CallOnInit();
  up = true;
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FrontEnd* QlDesktopFrontEnd(int argc, char** argv,
                                                                              bool splash) {
  if (!StartToolkit(argc, argv)) return nullptr;
  return new DesktopFrontEnd(splash);
}

extern "C" __attribute__((visibility("default"))) bool QlDesktopMessage(int argc, char** argv,
                                                                       const char* utf8) {
  if (!StartToolkit(argc, argv)) return false;
  wxMessageDialog box(nullptr, wxString::FromUTF8(utf8), Ui(kTxtWindowTitle), wxOK | wxICON_ERROR);
  box.ShowModal();
  wxEntryCleanup();
  return true;
}

static_assert(std::is_same_v<decltype(QlDesktopFrontEnd), DesktopEntryFn>);
static_assert(std::is_same_v<decltype(QlDesktopMessage), DesktopMessageFn>);

// ---- The loop ----

DesktopFrontEnd::DesktopFrontEnd(bool splash)
    : splash_(splash), window_(new MainWindow), probe_(WindowProbe::FromEnvironment(window_)) {
  window_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() == window_) {
      if (probe_ != nullptr) probe_->Detach();
      window_ = nullptr;
    }
  });
}

DesktopFrontEnd::~DesktopFrontEnd() {
  if (window_ != nullptr) window_->Destroy();
  // The toolkit destroys the window during its clean-up, and the window's
  // destroy event still reaches the probe: it goes only after that.
  wxEntryCleanup();
  delete probe_;
  probe_ = nullptr;
}

int DesktopFrontEnd::Run(ServerControl* control, bool autostart) {
  control_ = control;
  window_->Attach(control, [this] { CheckTermination(); });
  SignalWatch watch([this] { CheckTermination(); });
  watch.Start(kSignalCheckMs);
  if (splash_)
    SplashWindow::Show([this, autostart] { ShowConsole(autostart); });
  else
    ShowConsole(autostart);
  wxTheApp->OnRun();
  return 0;
}

void DesktopFrontEnd::ShowConsole(bool autostart) {
  if (window_ == nullptr) return;
  window_->ShowCentred();
  if (autostart) control_->Start();
}

void DesktopFrontEnd::CheckTermination() {
  if (control_ == nullptr || window_ == nullptr) return;
  // A stop through the administration channel, answered there already.
  if (control_->TakePostedStop() && control_->State() == kStateRunning)
    control_->Stop(Asker::kChannel);
  if (platform::WaitTerminationSignal(0) != 0) ending_ = true;
  if (!ending_) return;
  const int state = control_->State();
  if (state == kStateRunning)
    control_->Stop(Asker::kSignal);
  else if (state == kStateStopped || state < 0)
    control_->Exit(Asker::kSignal);
}

// ---- What the console logic asks ----

void DesktopFrontEnd::AppendPaneLine(const char* line) {
  if (window_ != nullptr) window_->AppendPaneLine(line);
}

void DesktopFrontEnd::EmptyPane() {
  if (window_ != nullptr) window_->EmptyPane();
}

void DesktopFrontEnd::ShowState(StateDisplay display) {
  if (wxTheApp == nullptr) return;  // the toolkit is gone: so is the window
  wxTheApp->CallAfter([this, display] {
    if (window_ != nullptr) window_->ApplyState(display);
    // A stop asked for by a signal goes on as soon as the state moves.
    if (ending_) CheckTermination();
  });
}

void DesktopFrontEnd::EnableMenuItem(int command, bool enabled) {
  if (window_ != nullptr) window_->EnableCommand(command, enabled);
}

bool DesktopFrontEnd::ConfirmStop(const char* title, const char* text) {
  // A stop asked for by a termination signal has nobody to answer it.
  if (ending_) return true;
  // The busy cursor would hide that an answer is wanted.
  if (busy_) wxEndBusyCursor();
  wxMessageDialog box(nullptr, Ui(text), Ui(title), wxYES_NO | wxICON_QUESTION);
  const bool yes = box.ShowModal() == wxID_YES;
  if (busy_) wxBeginBusyCursor();
  return yes;
}

void DesktopFrontEnd::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    wxBeginBusyCursor();
  else
    wxEndBusyCursor();
}

void DesktopFrontEnd::Destroy() {
  // The probe's last look, with the lines the exit command moved.
  if (probe_ != nullptr) probe_->Notify();
  if (window_ != nullptr) window_->Destroy();
  wxTheApp->ExitMainLoop();
}

void DesktopFrontEnd::OpenSettings() { RunServerSettingsDialog(static_cast<wxWindow*>(window_)); }

void DesktopFrontEnd::OpenHelp() { ::OpenHelp(kHelpDisplayTopic, 0); }

void DesktopFrontEnd::ShowVersion() { ShowVersionDialog(window_); }

void DesktopFrontEnd::SetIcon(ConsoleIcon icon) {
  if (window_ != nullptr) window_->ShowIcon(icon);
}
