// Runs the real server in the test process: a fresh registry folder and
// public folder, a free port, shortened intervals, and a console view that
// records what the operator would see.
#ifndef TESTS_UTIL_SERVER_HARNESS_H_
#define TESTS_UTIL_SERVER_HARNESS_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/intervals.h"
#include "server/shell/server_control.h"
#include "tests/util/test_util.h"

namespace testutil {

class RecordingView : public ConsoleView {
 public:
  void AppendPaneLine(const char* line) override;
  void EmptyPane() override;
  void ShowState(StateDisplay display) override;
  void EnableMenuItem(int, bool) override {}
  bool ConfirmStop(const char*, const char*) override;
  void SetBusy(bool) override {}
  void Destroy() override { destroyed = true; }
  void OpenSettings() override { settings_opened = true; }
  void OpenHelp() override {}
  void ShowVersion() override {}
  void SetIcon(ConsoleIcon icon) override { icons.push_back(icon); }

  std::vector<std::string> Lines();
  std::vector<StateDisplay> States();
  bool confirm_answer = true;
  int confirmations = 0;
  bool destroyed = false;
  bool settings_opened = false;
  int empties = 0;
  std::vector<ConsoleIcon> icons;  // window thread only

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<StateDisplay> states_;
};

// Intervals short enough that starts, stops and sweeps take milliseconds.
Intervals FastIntervals();

class ServerHarness {
 public:
  // Prepares the registry (PUB_PATH, SRVPORT) and the shared objects.
  ServerHarness();
  ~ServerHarness();

  ServerControl& control() { return *control_; }
  RecordingView& view() { return view_; }
  const std::string& pub_path() const { return pub_; }
  const std::string& registry() const { return reg_; }
  uint16_t port() const { return port_; }

  bool StartAndWait();
  bool StopAndWait();
  // Waits until ServerState equals state (pumping pane lines).
  bool WaitState(int state, int timeout_ms = 10000);
  bool WaitSessions(int count, int timeout_ms = 10000);
  int Sessions();
  // Pumps pending lines and tells whether any pane line contains text.
  bool PaneHas(const std::string& text);
  // Waits until a pane line contains text.
  bool WaitPane(const std::string& text, int timeout_ms = 10000);

 private:
  TempDir dir_;
  std::string reg_, pub_;
  uint16_t port_ = 0;
  RecordingView view_;
  std::unique_ptr<ServerControl> control_;
};

}  // namespace testutil

#endif  // TESTS_UTIL_SERVER_HARNESS_H_
