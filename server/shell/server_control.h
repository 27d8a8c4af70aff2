// The operator's console logic: the start, stop, exit, clear and settings
// commands, the four state displays and the move of pending lines into the
// event pane. Written once; a front end (headless or desktop) shows it
// through ConsoleView and calls the commands from its own thread.
#ifndef SERVER_SHELL_SERVER_CONTROL_H_
#define SERVER_SHELL_SERVER_CONTROL_H_

#include "server/core/server_state.h"

// Menu commands.
enum MenuCommand {
  kCmdExit = 40001,
  kCmdStart = 40002,
  kCmdStop = 40003,
  kCmdSettings = 40004,
  kCmdHelp = 40005,
  kCmdVersion = 40006,
};

// The console's icon. A start command shows the running one at once,
// whatever comes of it; a stop command the stopped one.
enum class ConsoleIcon { kRunning, kStopped };

// What a front end shows. All calls come from the window thread except
// ShowState, which any thread may call with ServerMutex held: it must not
// wait for the window thread (a desktop posts it to its event loop).
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  // One Shift-JIS pane line, ending in "\r\n".
  virtual void AppendPaneLine(const char* line) = 0;
  virtual void EmptyPane() = 0;
  virtual void ShowState(StateDisplay display) = 0;
  virtual void EnableMenuItem(int command, bool enabled) = 0;
  // The stop confirmation (Yes / No); Shift-JIS title and text.
  virtual bool ConfirmStop(const char* title, const char* text) = 0;
  virtual void SetBusy(bool busy) = 0;
  // The main window goes: the front end leaves its loop.
  virtual void Destroy() = 0;
  virtual void OpenSettings() = 0;
  virtual void OpenHelp() = 0;
  virtual void ShowVersion() = 0;
  // A console without an icon ignores it.
  virtual void SetIcon(ConsoleIcon icon) {}
};

// The Shift-JIS state text of a display.
const char* StateText(StateDisplay display);

// Who asks for a stop or an exit. The operator at the console gets the
// window's pacing (the pauses before a stop and an exit) and is asked to
// confirm a stop while a client edits. A termination signal has nobody to
// answer or to watch the pauses: its stop goes on at once, confirmed. A stop
// through the administration channel (qlctl stop) was confirmed there and is
// not paced either.
enum class Asker { kOperator, kSignal, kChannel };

class ServerControl {
 public:
  // REQUIRES: ServerMutex and the pending-line buffer exist.
  explicit ServerControl(ConsoleView* view);
  ~ServerControl();

  void Start();
  void Stop(Asker asker = Asker::kOperator);
  // True once after a stop came through the administration channel: the
  // front end then runs Stop(Asker::kChannel) on its own thread (the window
  // thread), as if the operator had asked there.
  bool TakePostedStop();
  // False when refused (the window stays).
  bool Exit(Asker asker = Asker::kOperator);
  void Clear();
  void Settings();
  void Help();
  void Version();
  // The 500 ms tick: moves queued event lines into the pane.
  void MovePendingLines();
  // ServerState read under ServerMutex (-1 when the wait failed).
  int State();

  int pane_line_counter() const { return pane_lines_; }

  // The program runs without its debug log (no usable public folder when
  // it started): the next start whose settings check passes opens it.
  void OpenDebugLogAtStart() { open_debug_log_ = true; }

 private:
  void EndAfterFailedStop(Status status);

  ConsoleView* view_;
  int pane_lines_ = 0;
  bool open_debug_log_ = false;
};

constexpr int kPaneLinesBeforeEmpty = 255;

#endif  // SERVER_SHELL_SERVER_CONTROL_H_
