#include "server/shell/startup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "platform/sjis.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "server/store/definition_store.h"
#include "server/core/settings.h"
#include "server/shell/command_line.h"
#include "server/shell/front_end_choice.h"
#include "server/shell/shell_texts.h"

namespace {

void ExitCleanup() {
  Status st;
  StopDefinitionStore(&st);
  DebugLogClose();
}

// One message on standard error; text may be Shift-JIS (paths from the
// registry) and is shown as UTF-8.
void Complain(const std::string& text) {
  std::string out = "QlRDBS: " + platform::Cp932ToUtf8(text) + "\n";
  std::fputs(out.c_str(), stderr);
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  CommandLine cl = ParseCommandLine(argc, argv);
  switch (cl.action) {
    case CommandLine::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandLine::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::kBadUsage:
      Complain(cl.error);
      std::fputs(UsageText().c_str(), stderr);
      return kExitUsage;
    case CommandLine::kRun:
      break;
  }
  SetListenAddressOverride(cl.bind_address);
  // Termination signals are taken by the front end's loop, never by a worker.
  platform::BlockTerminationSignals();

  std::string folder = platform::RegistryFolder();
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  // The hives hold user records: the folder is the owner's alone.
  if (platform::OsError e = platform::MakePrivateDir(folder); e != 0) {
    Complain("cannot create the registry folder " + folder + ": " + platform::OsErrorText(e) +
             ". Point VANDRO_REGISTRY at a folder this user can create or write");
    return kExitConfiguration;
  }
  platform::FileLock instance;
  platform::OsError lock_error = 0;
  if (!instance.TryLock(folder + "VandroV3.lock", &lock_error)) {
    if (lock_error != 0) {
      Complain("cannot take the single-instance lock " + folder +
               "VandroV3.lock: " + platform::OsErrorText(lock_error));
      return kExitConfiguration;
    }
    Complain("another server is already running with the registry in " + folder +
             " (it holds VandroV3.lock there). Stop it first, or give this server a "
             "registry folder of its own (VANDRO_REGISTRY)");
    return kExitAlreadyRunning;
  }

  PrepareRegistryOnFirstRun();

  char pub[kSettingTextSize];
  Status status;
  std::string note;
  if (ReadPublicFolder(pub, &status, &note) != 0) {
    Complain(note);
    return kExitNoPubPath;
  }
  // The debug log helps an engineer, but the service does not need it.
  std::string log_why;
  bool debug_log = DebugLogOpen(pub, &status, &log_why) == 0;
  if (!debug_log) Complain("running without the debug log: " + log_why);
  DebugLine(kTxtProcessStart);
  if (MutexCreate(&ServerMutex) != 0) {
    DebugLine(kTxtProcessEnd);
    ExitCleanup();
    Complain("cannot create the server mutex: out of memory");
    return kExitSharedObjects;
  }
  ServerState = kStateStopped;
  if (PendingLinesInit(&status) != 0) {
    DebugLine(kTxtProcessEnd);
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ExitCleanup();
    Complain("cannot create the buffer of the event lines: out of memory");
    return kExitSharedObjects;
  }

  if (!debug_log) EventLine(kTxtNoDebugLog);

  int code;
  {
    std::unique_ptr<FrontEnd> front = ChooseFrontEnd(cl.headless, argc, argv);
    ServerControl control(front.get());
    code = front->Run(&control, cl.autostart);
  }

  // Threads that completed the stop may still be writing their last line.
  WaitServerThreadsGone(GetIntervals().mutex_wait_ms);
  DebugLine(kTxtProcessEnd);
  PendingLinesFree();
  MutexClose(ServerMutex);
  ServerMutex = nullptr;
  ExitCleanup();
  return code;
}
