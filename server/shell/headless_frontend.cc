#include "server/shell/headless_frontend.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/sjis.h"
#include "server/core/intervals.h"
#include "server/store/definition_store.h"
#include "server/core/operator_notes.h"
#include "server/core/server_state.h"
#include "server/shell/admin_channel.h"
#include "server/shell/command_line.h"

namespace {

std::mutex g_out_mu;

void Print(FILE* to, const std::string& sjis) {
  std::string text = platform::Cp932ToUtf8(sjis);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::fputs(text.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

void PrintLine(const std::string& sjis) { Print(stdout, sjis); }

// Text that is UTF-8 already (the administration channel's answers).
void PrintUtf8(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void PrintNote(const std::string& note) {
  std::string text;
  // Every line of a note carries the program's name, so that a journal or a
  // log file shows where it came from.
  size_t start = 0;
  for (;;) {
    size_t nl = note.find('\n', start);
    text += "QlRDBS: " + note.substr(start, nl == std::string::npos ? nl : nl - start);
    if (nl == std::string::npos) break;
    text += '\n';
    start = nl + 1;
  }
  Print(stderr, text);
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

StateDisplay DisplayOf(int state) {
  switch (state) {
    case kStateRunning: return StateDisplay::kRunning;
    case kStateStarting: return StateDisplay::kStarting;
    case kStateStopping: return StateDisplay::kStopping;
    default: return StateDisplay::kStopped;
  }
}

}  // namespace

// The operator commands. A new command is one more entry.
const HeadlessFrontEnd::CommandEntry HeadlessFrontEnd::kCommands[] = {
    {"start", nullptr, "start the service", &HeadlessFrontEnd::CmdStart},
    {"stop", nullptr, "stop the service (asks first while a client edits)",
     &HeadlessFrontEnd::CmdStop},
    {"clear", nullptr, "clear the event lines", &HeadlessFrontEnd::CmdClear},
    {"status", nullptr, "show the server's state and its clients", &HeadlessFrontEnd::CmdStatus},
    {"locks", nullptr, "list the lock handles: object, mode, idle time, uncommitted edits",
     &HeadlessFrontEnd::CmdLocks},
    {"unlock", "HANDLE",
     "release a handle a client left behind; its exclusive objects'\n"
     "          uncommitted edits are rolled back to their last commit",
     &HeadlessFrontEnd::CmdUnlock},
    {"exit", nullptr, "end the program (once the service has stopped)", &HeadlessFrontEnd::CmdExit},
    {"help", nullptr, "show this list", &HeadlessFrontEnd::CmdHelp},
};

std::string HeadlessFrontEnd::CommandHelp() {
  std::string out = "commands (one a line):";
  for (const CommandEntry& c : kCommands) {
    std::string name = c.operand ? std::string(c.name) + " " + c.operand : c.name;
    // A long name takes a line of its own.
    name = name.size() < 8 ? name + std::string(8 - name.size(), ' ') : name + "\n          ";
    out += "\n  " + name + c.does;
  }
  return out;
}

void HeadlessFrontEnd::AppendPaneLine(const char* line) { PrintLine(line); }

void HeadlessFrontEnd::ShowState(StateDisplay display) {
  PrintLine(StateText(display));
  state_changed_.Set();
}

void HeadlessFrontEnd::OpenSettings() {
  PrintLine("settings: edit the registry with qlreg (no dialogs without a desktop)");
}

void HeadlessFrontEnd::OpenHelp() { PrintLine(CommandHelp()); }

void HeadlessFrontEnd::ShowVersion() { PrintLine(VersionText()); }

bool HeadlessFrontEnd::ConfirmStop(const char* title, const char* text) {
  PrintLine(title);
  PrintLine(text);
  PrintLine("stop the service? answer yes or no");
  for (;;) {
    std::string line;
    while (NextLine(&line)) {
      const std::string answer = Lower(Trimmed(line));
      if (answer == "yes" || answer == "y") return true;
      if (answer == "no" || answer == "n") return false;
      PrintLine("answer yes or no");
    }
    if (!commands_) return false;  // nobody left to answer
    platform::ConsoleEvent ev = platform::WaitConsole(GetIntervals().pane_tick_ms, true);
    control_->MovePendingLines();
    if (ev.signal != 0) {
      // The operator's other way to stop: no question left to answer.
      stop_requested_ = true;
      return true;
    }
    if (!ev.input) continue;
    int error = 0;
    if (platform::ReadStandardInput(&input_, &error) <= 0) {
      commands_ = false;
      if (!input_.empty()) input_ += '\n';  // the last line, unended
    }
  }
}

void HeadlessFrontEnd::CmdStart(const std::string&) { control_->Start(); }
void HeadlessFrontEnd::CmdStop(const std::string&) { control_->Stop(); }
void HeadlessFrontEnd::CmdClear(const std::string&) { control_->Clear(); }
void HeadlessFrontEnd::CmdHelp(const std::string&) { control_->Help(); }

// The administration channel's own answers; the operator typing the handle
// is the confirmation.
void HeadlessFrontEnd::CmdLocks(const std::string&) {
  AdminAnswer a = AdminRequest("locks");
  if (a.kind == AdminAnswer::kError)
    PrintNote("locks: " + Trimmed(a.body));
  else
    PrintUtf8(a.body);
}

void HeadlessFrontEnd::CmdUnlock(const std::string& handle) {
  AdminAnswer a = AdminRequest("unlock " + handle + " yes");
  if (a.kind == AdminAnswer::kError)
    PrintNote("unlock " + handle + ": " + Trimmed(a.body));
  else
    PrintUtf8(a.body);
}

void HeadlessFrontEnd::CmdExit(const std::string&) {
  // A stop under way ends soon: the exit waits for it instead of being
  // refused and leaving the program running.
  if (control_->State() == kStateStopping) {
    PrintLine("exit: the service is stopping; the program ends once it has stopped");
    exit_after_stop_ = true;
    return;
  }
  control_->Exit();
}

void HeadlessFrontEnd::CmdStatus(const std::string&) {
  int state = -1, sessions = 0;
  {
    MutexLock lock(ServerMutex);
    if (lock.ok()) {
      state = ServerState;
      sessions = SessionCount;
    }
  }
  if (state < 0) {
    PrintNote("status: the server mutex was not free within its wait");
    return;
  }
  PrintLine(StateText(DisplayOf(state)));
  PrintLine("clients: " + std::to_string(sessions));
}

void HeadlessFrontEnd::Command(const std::string& line) {
  const std::string text = Trimmed(line);
  if (text.empty()) return;
  const size_t gap = text.find_first_of(" \t");
  const std::string word = Lower(text.substr(0, gap));
  const std::string operand = gap == std::string::npos ? "" : Trimmed(text.substr(gap));
  const CommandEntry* found = nullptr;
  for (const CommandEntry& c : kCommands)
    if (word == c.name) found = &c;
  if (found != nullptr && (found->operand != nullptr) != !operand.empty()) {
    PrintNote(found->operand != nullptr
                  ? "usage: " + word + " " + found->operand
                  : "'" + word + "' takes nothing after it");
  } else if (found == nullptr) {
    std::string names;
    const size_t n = std::size(kCommands);
    for (size_t i = 0; i < n; ++i)
      names += std::string(i == 0 ? "" : i + 1 == n ? " and " : ", ") + kCommands[i].name;
    PrintNote("unknown command '" + Trimmed(line) + "'; the commands are " + names);
  } else {
    (this->*found->run)(operand);
  }
  control_->MovePendingLines();
}

bool HeadlessFrontEnd::NextLine(std::string* line) {
  size_t nl = input_.find('\n');
  if (nl == std::string::npos) {
    // A line longer than any command is dropped as it comes.
    if (input_.size() > 4096) input_.clear();
    return false;
  }
  *line = input_.substr(0, nl);
  input_.erase(0, nl + 1);
  return true;
}

bool HeadlessFrontEnd::ReadCommands() {
  int error = 0;
  int r = platform::ReadStandardInput(&input_, &error);
  std::string line;
  while (!destroyed_ && NextLine(&line)) Command(line);
  if (r > 0) return true;
  if (r < 0) {
    PrintNote("standard input cannot be read: " + platform::OsErrorText(error) +
              "; operator commands are off (stop with SIGINT or SIGTERM)");
  } else if (!destroyed_ && !input_.empty()) {
    Command(input_);
  }
  input_.clear();
  return false;
}

int HeadlessFrontEnd::Run(ServerControl* control, bool autostart) {
  control_ = control;
  SetOperatorNoteSink(PrintNote);
  PrintLine(StateText(StateDisplay::kStopped));
  commands_ = !autostart;
  if (commands_ && !platform::StandardInputIsOurs()) {
    commands_ = false;
    PrintLine("QlRDBS: started in the background: no operator commands from the terminal "
              "(stop with SIGINT or SIGTERM)");
  } else if (commands_) {
    std::string names;
    for (const CommandEntry& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
    PrintLine("QlRDBS: reading operator commands from standard input: " + names);
  }
  if (autostart) control->Start();
  int code = 0;
  while (!destroyed_) {
    platform::ConsoleEvent ev = platform::WaitConsole(
        GetIntervals().pane_tick_ms, commands_ && !stop_requested_, &state_changed_);
    state_changed_.Reset();
    control->MovePendingLines();
    if (ev.signal != 0) stop_requested_ = true;
    // A stop through the administration channel: with -s it ends the
    // program as a signal does (nobody here could start the service
    // again); at a console it is the stop command, answered already.
    if (control->TakePostedStop() && control->State() == kStateRunning) {
      if (autostart)
        stop_requested_ = true;
      else if (!stop_requested_)
        control->Stop(Asker::kChannel);
    }
    // At the end of the input the program goes on until a signal, so that
    // a console started with its input closed keeps serving.
    if (ev.input && !stop_requested_ && !ReadCommands()) commands_ = false;
    if (destroyed_) break;
    if (stop_requested_) {
      // The stop waits for a running server (a starting one gets there
      // first), the exit for a stopped one.
      int state = control->State();
      if (state == kStateRunning)
        control->Stop(Asker::kSignal);
      else if (state == kStateStopped || state < 0)
        control->Exit(Asker::kSignal);
      continue;
    }
    if (exit_after_stop_) {
      int state = control->State();
      if (state == kStateStopped || state < 0) control->Exit();
      continue;
    }
    // Nobody at this console can start the service again: when the
    // service asked for on the command line is not running, the program
    // ends and says so, so that whoever runs it (a shell, a service
    // manager) sees the failure.
    if (autostart && control->State() == kStateStopped) {
      // The store's failures reach only the debug log otherwise.
      std::string why = DefinitionStoreStartError();
      if (!why.empty()) PrintNote("the definition store cannot start: " + why);
      PrintNote("the service is not running (the reason is above); ending with exit code " +
                std::to_string(kExitServiceFailed));
      code = kExitServiceFailed;
      stop_requested_ = true;
    }
  }
  control->MovePendingLines();
  SetOperatorNoteSink(nullptr);
  control_ = nullptr;
  return code;
}
