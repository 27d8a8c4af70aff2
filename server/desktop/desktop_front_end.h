// The desktop front end: the console as a real window on the toolkit. This
// folder is a shared library of its own (libqldesktop.so) that the program
// loads at run time (server/shell/front_end_choice.h); it is the only part of
// the server that includes the toolkit's headers.
//
// Threads: everything runs on the window thread (the program's main
// thread), except ShowState, which the server, timer and session threads
// call with ServerMutex held; it posts the display to the window thread
// through the toolkit's call-after queue and never waits for it.
#ifndef SERVER_DESKTOP_DESKTOP_FRONT_END_H_
#define SERVER_DESKTOP_DESKTOP_FRONT_END_H_

#include "server/shell/front_end.h"

class MainWindow;
class WindowProbe;

class DesktopFrontEnd : public FrontEnd {
 public:
  // REQUIRES: the toolkit is up (QlDesktopFrontEnd does that).
  explicit DesktopFrontEnd(bool splash);
  ~DesktopFrontEnd() override;

  int Run(ServerControl* control, bool autostart) override;

  void AppendPaneLine(const char* line) override;
  void EmptyPane() override;
  void ShowState(StateDisplay display) override;
  void EnableMenuItem(int command, bool enabled) override;
  bool ConfirmStop(const char* title, const char* text) override;
  void SetBusy(bool busy) override;
  void Destroy() override;
  void OpenSettings() override;
  void OpenHelp() override;
  void ShowVersion() override;
  void SetIcon(ConsoleIcon icon) override;

 private:
  void ShowConsole(bool autostart);
  // Each pane tick: SIGINT or SIGTERM is the operator's stop, confirmed,
  // then the exit command once the server has stopped.
  void CheckTermination();

  static constexpr int kSignalCheckMs = 100;

  bool splash_;
  ServerControl* control_ = nullptr;
  MainWindow* window_;
  WindowProbe* probe_;
  bool ending_ = false;
  bool busy_ = false;
};

#endif  // SERVER_DESKTOP_DESKTOP_FRONT_END_H_
