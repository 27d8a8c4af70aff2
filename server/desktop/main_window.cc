// Sections: building the window, the state displays and the pane, routing
// of commands, the close box, the status-bar hints.
#include "server/desktop/main_window.h"

#include <wx/display.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/statusbr.h>

#include <string>

#include "server/core/intervals.h"
#include "server/desktop/desktop_texts.h"
#include "server/desktop/pictures.h"
#include "server/desktop/ui_text.h"
#include "server/shell/shell_texts.h"

namespace {

// The original's layout in pixels of the client area; GTK controls keep the
// places and sizes, the client area is as tall as the controls need.
constexpr int kClientWidth = 640;
// The buttons end at y 395 (355 plus 40), so this height leaves 15 pixels below them.
constexpr int kClientHeight = 410;

// The toolkit takes menu ids below 0x7fff only: the commands' numbers
// (40001...) become 20001... on the menu.
constexpr int kCommandBase = 40000;
constexpr int kMenuIdBase = 20000;
// The offset is fixed, so CommandOfMenuId undoes MenuId exactly; for example, a command numbered
// 40005 gets menu id 20005 and maps back to 40005.
int MenuId(int command) { return command - kCommandBase + kMenuIdBase; }
// Only menu events go through this; button events keep their control ids (141 to 143).
int CommandOfMenuId(int id) { return id - kMenuIdBase + kCommandBase; }

// The hint becomes the item's help string, which the frame hands to DoGiveHelp while the item is
// highlighted.
wxMenuItem* AddItem(wxMenu* menu, int command, const char* text, const char* hint) {
  return menu->Append(MenuId(command), Ui(text), Ui(hint));
}

}  // namespace

// ---- Building the window ----

MainWindow::MainWindow()
    : wxFrame(nullptr, wxID_ANY, Ui(kTxtWindowTitle), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      pane_timer_(this) {
  auto* file = new wxMenu;
  AddItem(file, kCmdStart, kTxtMenuStart, kTxtHintStart);
  AddItem(file, kCmdStop, kTxtMenuStop, kTxtHintStop);
  file->AppendSeparator();
  AddItem(file, kCmdExit, kTxtMenuExit, kTxtHintExit);
  AddItem(file, kCmdSettings, kTxtMenuSettings, kTxtHintSettings);
  auto* help = new wxMenu;
  AddItem(help, kCmdHelp, kTxtMenuTopics, kTxtHintTopics);
  AddItem(help, kCmdVersion, kTxtMenuVersion, kTxtHintVersion);
  auto* bar = new wxMenuBar;
  bar->Append(file, Ui(kTxtMenuFile));
  bar->Append(help, Ui(kTxtMenuHelp));
  SetMenuBar(bar);
  // Without a status bar, DoGiveHelp does nothing.
  CreateStatusBar(1, wxSTB_DEFAULT_STYLE & ~wxSTB_SIZEGRIP, kIdStatusBar);

  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  const wxFont text_font = wxFontInfo(11);
  const wxFont button_font = wxFontInfo(14);
  // A fixed size keeps the label's width at 340 when ApplyState changes its text.
  state_line_ = new wxStaticText(panel, kIdStateLine, Ui(kTxtStateStopped), wxPoint(20, 15),
                                 wxSize(340, 20), wxST_NO_AUTORESIZE);
  state_line_->SetFont(text_font);
  auto* title = new wxStaticText(panel, kIdPaneTitle, Ui(kTxtPaneTitle), wxPoint(20, 50),
                                 wxSize(340, 25), wxST_NO_AUTORESIZE);
  title->SetFont(text_font);
  // Without wrapping, each pane line stays on one row, and long lines scroll sideways.
  pane_ = new wxTextCtrl(panel, kIdPane, wxEmptyString, wxPoint(20, 75), wxSize(590, 265),
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL |
                             wxTE_NOHIDESEL | wxSUNKEN_BORDER);
  pane_->SetFont(text_font);
  clear_ =
      new wxButton(panel, kIdClearButton, Ui(kTxtClearButton), wxPoint(20, 355), wxSize(160, 40));
  start_ =
      new wxButton(panel, kIdStartButton, Ui(kTxtStartButton), wxPoint(255, 355), wxSize(165, 40));
  stop_ =
      new wxButton(panel, kIdStopButton, Ui(kTxtStopButton), wxPoint(445, 355), wxSize(165, 40));
  for (wxButton* b : {clear_, start_, stop_}) b->SetFont(button_font);
  // The stop button and menu item start disabled, as ApplyState would set them for kStopped.
  stop_->Disable();
  GetMenuBar()->Enable(MenuId(kCmdStop), false);
  SetClientSize(kClientWidth, kClientHeight);
  // This also sets icon_, so icon() reports kStopped from the start.
  ShowIcon(ConsoleIcon::kStopped);

  // Buttons and menu items share one handler, which tells them apart by event type.
  Bind(wxEVT_BUTTON, &MainWindow::OnCommand, this);
  Bind(wxEVT_MENU, &MainWindow::OnCommand, this);
  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::OnClose, this);
  Bind(wxEVT_TIMER, &MainWindow::OnPaneTick, this);
  // The timer runs from construction, but OnPaneTick does nothing until Attach sets control_.
  pane_timer_.Start(GetIntervals().pane_tick_ms);
}

void MainWindow::Attach(ServerControl* control, std::function<void()> tick) {
  control_ = control;
  tick_ = std::move(tick);
}

void MainWindow::ShowCentred() {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  const wxSize size = GetSize();
  // Centres x, then rounds it to the nearest multiple of 8; for example, an offset of 355 becomes
  // (359 / 8) * 8 = 352.
  const int x = (((screen.width - size.x) / 2 + 4) / 8) * 8;
  const int y = (screen.height - size.y) / 2;
  // Adds the display's origin, so display 0 need not start at (0, 0).
  Move(screen.x + x, screen.y + y);
  Show();
  Raise();
}

const wxButton* MainWindow::button(int id) const {
  switch (id) {
    case kIdStartButton:
      return start_;
    case kIdStopButton:
      return stop_;
    case kIdClearButton:
      return clear_;
  }
  // Any other id gives null.
  return nullptr;
}

// ---- State displays and the pane ----

void MainWindow::ApplyState(StateDisplay display) {
  wxMenuBar* bar = GetMenuBar();
  switch (display) {
    case StateDisplay::kStopped:
      start_->Enable();
      stop_->Disable();
      bar->Enable(MenuId(kCmdStart), true);
      bar->Enable(MenuId(kCmdStop), false);
      break;
    case StateDisplay::kStarting:
    case StateDisplay::kStopping:
      start_->Disable();
      stop_->Disable();
      bar->Enable(MenuId(kCmdStart), false);
      bar->Enable(MenuId(kCmdStop), false);
      break;
    // Start is left as kStarting left it, which is disabled.
    case StateDisplay::kRunning:
      stop_->Enable();
      bar->Enable(MenuId(kCmdStop), true);
      break;
  }
  // The state text is set in every case, after the controls.
  state_line_->SetLabel(Ui(StateText(display)));
}

// Takes a command number, not a menu id.
void MainWindow::EnableCommand(int command, bool enabled) {
  GetMenuBar()->Enable(MenuId(command), enabled);
}

bool MainWindow::IsCommandEnabled(int command) const {
  return GetMenuBar()->IsEnabled(MenuId(command));
}

void MainWindow::ShowIcon(ConsoleIcon icon) {
  icon_ = icon;
  SetIcons(ConsoleIcons(icon));
}

void MainWindow::AppendPaneLine(const char* sjis_line) {
  // The pane line arrives in Shift-JIS (CP932) and the toolkit takes UTF-8.
  std::string line = platform::Cp932ToUtf8(sjis_line);
  // The pane's lines end in CR LF; the toolkit's in LF.
  std::string text;
  text.reserve(line.size());
  // Every CR is dropped, not only those before LF; for example, "abc\r\n" becomes "abc\n".
  for (char c : line)
    if (c != '\r') text.push_back(c);
  // At the insertion point, which is the end unless the operator moved it.
  pane_->WriteText(wxString::FromUTF8(text));
}

void MainWindow::EmptyPane() { pane_->Clear(); }

// ---- Commands ----

void MainWindow::OnCommand(wxCommandEvent& event) {
  // Before Attach, commands are dropped.
  if (control_ == nullptr) return;
  // The case labels mix control ids and command numbers, so the two ranges must not overlap.
  const int id =
      event.GetEventType() == wxEVT_MENU ? CommandOfMenuId(event.GetId()) : event.GetId();
  switch (id) {
    case kIdStartButton:
    case kCmdStart:
      control_->Start();
      break;
    case kIdStopButton:
    case kCmdStop:
      control_->Stop();
      break;
    case kIdClearButton:
      control_->Clear();
      break;
    case kCmdExit:
      control_->Exit();
      break;
    case kCmdSettings:
      control_->Settings();
      break;
    case kCmdHelp:
      control_->Help();
      break;
    case kCmdVersion:
      control_->Version();
      break;
    default:
      // Unknown ids go on to the toolkit's default handling.
      event.Skip();
  }
}

void MainWindow::OnClose(wxCloseEvent& event) {
  // The close box is the exit command; a refusal keeps the window. Exit
  // destroys the window itself when it goes on.
  if (control_ == nullptr || !control_->Exit()) {
    // Until Attach, the close box is refused whenever it can be; when a veto is impossible, the
    // window is destroyed anyway.
    if (event.CanVeto()) {
      event.Veto();
      return;
    }
    Destroy();
  }
}

void MainWindow::OnPaneTick(wxTimerEvent&) {
  if (control_ == nullptr) return;
  // Queued lines are moved before the attached tick runs.
  control_->MovePendingLines();
  if (tick_) tick_();
}

void MainWindow::DoGiveHelp(const wxString& text, bool show) {
  if (GetStatusBar() == nullptr) return;
  // show is false when the menu closes, so the hint is replaced by the single-space text rather
  // than kept.
  SetStatusText(show && !text.empty() ? text : Ui(kTxtHintNone));
}
