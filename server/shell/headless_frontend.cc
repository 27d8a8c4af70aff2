#include "server/shell/headless_frontend.h"

#include <cstdio>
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

const char kHeadlessCommandHelp[] =
    "commands (one a line):\n"
    "  start   start the service\n"
    "  stop    stop the service\n"
    "  clear   clear the event lines\n"
    "  status  show the server's state and its clients\n"
    "  locks   list the lock handles: object, mode, idle time, uncommitted edits\n"
    "  unlock HANDLE\n"
    "          release a handle a client left behind; its exclusive objects'\n"
    "          uncommitted edits are rolled back to their last commit\n"
    "  exit    end the program (only while the service is stopped)\n"
    "  help    show this list";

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
void PrintUtf8(FILE* to, std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::fputs(text.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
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

void HeadlessFrontEnd::AppendPaneLine(const char* line) { PrintLine(line); }

void HeadlessFrontEnd::ShowState(StateDisplay display) { PrintLine(StateText(display)); }

void HeadlessFrontEnd::OpenSettings() {
  PrintLine("settings: edit the registry with qlreg (no dialogs without a desktop)");
}

void HeadlessFrontEnd::OpenHelp() { PrintLine(kHeadlessCommandHelp); }

void HeadlessFrontEnd::ShowVersion() { PrintLine(VersionText()); }

void HeadlessFrontEnd::Command(ServerControl* control, const std::string& line) {
  std::string word = Lower(Trimmed(line));
  if (word.empty()) return;
  const std::string verb = word.substr(0, word.find_first_of(" \t"));
  if (verb == "locks" || verb == "unlock") {
    // The channel's own answers; the operator typing the handle is the
    // confirmation.
    AdminAnswer a = AdminRequest(word == "locks" ? word : Trimmed(line) + " yes");
    if (a.kind == AdminAnswer::kError)
      PrintNote(Trimmed(line) + ": " + a.body.substr(0, a.body.find_last_not_of('\n') + 1));
    else
      PrintUtf8(stdout, a.body);
    control->MovePendingLines();
    return;
  }
  if (word == "start") {
    control->Start();
  } else if (word == "stop") {
    control->Stop();
  } else if (word == "clear") {
    control->Clear();
  } else if (word == "exit") {
    control->Exit();
  } else if (word == "help") {
    control->Help();
  } else if (word == "status") {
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
  } else {
    PrintNote("unknown command '" + Trimmed(line) +
              "'; the commands are start, stop, clear, status, locks, unlock HANDLE, exit "
              "and help");
  }
  control->MovePendingLines();
}

bool HeadlessFrontEnd::ReadCommands(ServerControl* control) {
  int error = 0;
  int r = platform::ReadStandardInput(&input_, &error);
  // Whole lines only; a line longer than any command is dropped as it comes.
  size_t nl;
  while (!destroyed_ && (nl = input_.find('\n')) != std::string::npos) {
    std::string line = input_.substr(0, nl);
    input_.erase(0, nl + 1);
    Command(control, line);
  }
  if (input_.size() > 4096) input_.clear();
  if (r > 0) return true;
  if (r < 0) {
    PrintNote("standard input cannot be read: " + platform::OsErrorText(error) +
              "; operator commands are off (stop with SIGINT or SIGTERM)");
  } else if (!destroyed_ && !input_.empty()) {
    Command(control, input_);
  }
  input_.clear();
  return false;
}

int HeadlessFrontEnd::Run(ServerControl* control, bool autostart) {
  SetOperatorNoteSink(PrintNote);
  PrintLine(StateText(StateDisplay::kStopped));
  bool commands = !autostart;
  if (commands && !platform::StandardInputIsOurs()) {
    commands = false;
    PrintLine("QlRDBS: started in the background: no operator commands from the terminal "
              "(stop with SIGINT or SIGTERM)");
  } else if (commands) {
    PrintLine("QlRDBS: reading operator commands from standard input: "
              "start, stop, clear, status, locks, unlock HANDLE, exit, help");
  }
  if (autostart) control->Start();
  bool stop_requested = false;
  int code = 0;
  while (!destroyed_) {
    platform::ConsoleEvent ev =
        platform::WaitConsole(GetIntervals().pane_tick_ms, commands && !stop_requested);
    control->MovePendingLines();
    if (ev.signal != 0) stop_requested = true;
    // A stop through the administration channel: with -s it ends the
    // program as a signal does (nobody here could start the service
    // again); at a console it is the stop command.
    if (control->TakePostedStop() && control->State() == kStateRunning) {
      if (autostart)
        stop_requested = true;
      else if (!stop_requested)
        control->Stop(/*confirmed=*/true);
    }
    // At the end of the input the program goes on until a signal, so that
    // a console started with its input closed keeps serving.
    if (ev.input && !stop_requested && !ReadCommands(control)) commands = false;
    if (destroyed_) break;
    if (!stop_requested) {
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
        stop_requested = true;
      }
      continue;
    }
    // The stop waits for a running server (a starting one gets there first),
    // the exit for a stopped one.
    int state = control->State();
    if (state == kStateRunning)
      control->Stop();
    else if (state == kStateStopped || state < 0)
      control->Exit();
  }
  control->MovePendingLines();
  SetOperatorNoteSink(nullptr);
  return code;
}
