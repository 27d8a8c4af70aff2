// The headless front end: pane lines and state displays go to standard
// output as UTF-8, operator notes to standard error; SIGINT or SIGTERM is
// the operator's stop (confirmed), followed by the exit command once the
// server has stopped. Without autostart the operator's commands come from
// standard input, one a line (start, stop, clear, status, locks, unlock
// HANDLE, exit, help). A stop through the administration channel is the
// stop command; with autostart it ends the program as a signal does.
#ifndef SERVER_SHELL_HEADLESS_FRONTEND_H_
#define SERVER_SHELL_HEADLESS_FRONTEND_H_

#include <atomic>
#include <string>

#include "server/shell/front_end.h"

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
  void OpenHelp() override;
  void ShowVersion() override;

 private:
  // Runs one line typed by the operator.
  void Command(ServerControl* control, const std::string& line);
  // Reads what standard input holds and runs its complete lines; false once
  // the input has ended (a last line without its newline is run then).
  bool ReadCommands(ServerControl* control);

  std::atomic<bool> destroyed_{false};
  std::string input_;
};

// The operator commands and what they do, one a line.
extern const char kHeadlessCommandHelp[];

#endif  // SERVER_SHELL_HEADLESS_FRONTEND_H_
