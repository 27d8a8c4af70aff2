// The operator's console window: the state line, the event pane, the
// start, stop and clear buttons, the menu "MyApp" with its status-bar hints,
// and the 500 ms tick that moves queued event lines into the pane. The
// commands themselves are ServerControl's; this window only routes them and
// shows what it is told. Everything here runs on the window thread.
#ifndef SERVER_DESKTOP_MAIN_WINDOW_H_
#define SERVER_DESKTOP_MAIN_WINDOW_H_

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

#include "server/shell/server_control.h"

// Control ids of the console window.
enum : int {
  kIdStateLine = 102,
  kIdPaneTitle = 103,
  kIdPane = 121,
  kIdStartButton = 141,
  kIdStopButton = 142,
  kIdClearButton = 143,
  kIdStatusBar = 171,
};

class MainWindow : public wxFrame {
 public:
  MainWindow();

  // Commands go to control from now on. tick runs after every pane tick.
  void Attach(ServerControl* control, std::function<void()> tick);
  // Centres the window on the screen the way the original did and shows it.
  void ShowCentred();

  void AppendPaneLine(const char* sjis_line);
  void EmptyPane();
  void ApplyState(StateDisplay display);
  void EnableCommand(int command, bool enabled);
  void ShowIcon(ConsoleIcon icon);

  // What the window shows, for the test probe.
  const wxStaticText* state_line() const { return state_line_; }
  const wxButton* button(int id) const;
  const wxTextCtrl* pane() const { return pane_; }
  bool IsCommandEnabled(int command) const;
  ConsoleIcon icon() const { return icon_; }

 private:
  void OnCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnPaneTick(wxTimerEvent& event);
  // The status bar hint of a menu item; a single space for anything else.
  void DoGiveHelp(const wxString& text, bool show) override;

  ServerControl* control_ = nullptr;
  std::function<void()> tick_;
  wxStaticText* state_line_;
  wxButton* start_;
  wxButton* stop_;
  wxButton* clear_;
  wxTextCtrl* pane_;
  wxTimer pane_timer_;
  ConsoleIcon icon_ = ConsoleIcon::kStopped;
};

#endif  // SERVER_DESKTOP_MAIN_WINDOW_H_
