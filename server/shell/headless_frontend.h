// The headless front end: pane lines and state displays go to standard
// output as UTF-8, operator notes to standard error; SIGINT or SIGTERM is
// the operator's stop, answered for him and without the window's pauses,
// followed by the exit command once the server has stopped. Without
// autostart the operator's commands come from standard input, one a line
// (the table kCommands: start, stop, clear, status, locks, unlock HANDLE,
// exit, help). A stop through the administration channel is the stop
// command; with autostart it ends the program as a signal does.
#ifndef SERVER_SHELL_HEADLESS_FRONTEND_H_
#define SERVER_SHELL_HEADLESS_FRONTEND_H_

#include <atomic>
#include <string>

#include "platform/thread.h"
#include "server/shell/front_end.h"

class HeadlessFrontEnd : public FrontEnd {
 public:
  int Run(ServerControl* control, bool autostart) override;

  void AppendPaneLine(const char* line) override;
  void EmptyPane() override {}
  void ShowState(StateDisplay display) override;
  void EnableMenuItem(int, bool) override {}
  // Asks the operator at standard input (yes or no); a termination signal
  // meanwhile answers yes, the end of the input no.
  bool ConfirmStop(const char* title, const char* text) override;
  void SetBusy(bool) override {}
  void Destroy() override { destroyed_ = true; }
  void OpenSettings() override;
  void OpenHelp() override;
  void ShowVersion() override;

  // The operator commands and what they do, one a line.
  static std::string CommandHelp();

 private:
  // One operator command: its word, its operand (null: none), what it
  // does (for help), its action (given the operand, "" when none).
  struct CommandEntry {
    const char* name;
    const char* operand;
    const char* does;
    void (HeadlessFrontEnd::*run)(const std::string& operand);
  };
  static const CommandEntry kCommands[];

  void CmdStart(const std::string&);
  void CmdStop(const std::string&);
  void CmdClear(const std::string&);
  void CmdStatus(const std::string&);
  void CmdLocks(const std::string&);
  void CmdUnlock(const std::string& handle);
  void CmdExit(const std::string&);
  void CmdHelp(const std::string&);

  // Runs one line typed by the operator.
  void Command(const std::string& line);
  // Takes the next whole line of what was read; false when there is none.
  bool NextLine(std::string* line);
  // Reads what standard input holds and runs its complete lines; false once
  // the input has ended (a last line without its newline is run then).
  bool ReadCommands();

  ServerControl* control_ = nullptr;
  std::atomic<bool> destroyed_{false};
  bool commands_ = false;        // standard input is read for commands
  bool stop_requested_ = false;  // a termination signal came
  bool exit_after_stop_ = false; // exit typed while the service was stopping
  std::string input_;
  // Set by every state display, so that the loop sees a stop complete at
  // once rather than at its next tick.
  platform::WakeEvent state_changed_;
};

#endif  // SERVER_SHELL_HEADLESS_FRONTEND_H_
