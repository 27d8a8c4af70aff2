// The headless front end: pane lines and state displays go to standard
// output as UTF-8; SIGINT or SIGTERM is the operator's stop (confirmed),
// followed by the exit command once the server has stopped.
#ifndef SERVER_SHELL_HEADLESS_FRONTEND_H_
#define SERVER_SHELL_HEADLESS_FRONTEND_H_

#include <atomic>

#include "server/shell/startup.h"

class HeadlessFrontEnd : public FrontEnd {
 public:
  int Run(ServerControl* control, bool autostart) override;

  void AppendPaneLine(const char* line) override;
  void EmptyPane() override {}
  void ShowState(StateDisplay display) override;
  void EnableMenuItem(int, bool) override {}
  bool ConfirmStop(const char*, const char*) override { return true; }
  void SetBusy(bool) override {}
  void Destroy() override { destroyed_ = true; }
  void OpenSettings() override;
  void OpenHelp() override {}
  void ShowVersion() override;

 private:
  std::atomic<bool> destroyed_{false};
};

#endif  // SERVER_SHELL_HEADLESS_FRONTEND_H_
