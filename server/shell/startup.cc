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
#include "server/shell/headless_frontend.h"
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
  // What ends start-up is said on standard error, and on the desktop when
  // the console would have been shown there.
  auto give_up = [&](const std::string& text, int code) {
    Complain(text);
    TellOnDesktop(cl.headless, argc, argv, platform::Cp932ToUtf8("QlRDBS: " + text));
    return code;
  };

  std::string folder = platform::RegistryFolder();
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  // The hives hold user records: the folder is the owner's alone.
  if (platform::OsError e = platform::MakePrivateDir(folder); e != 0) {
    return give_up("cannot create the registry folder " + folder + ": " +
                       platform::OsErrorText(e) +
                       ". Point VANDRO_REGISTRY at a folder this user can create or write",
                   kExitConfiguration);
  }
  platform::FileLock instance;
  platform::OsError lock_error = 0;
  if (!instance.TryLock(folder + "VandroV3.lock", &lock_error)) {
    if (lock_error != 0) {
      return give_up("cannot take the single-instance lock " + folder +
                         "VandroV3.lock: " + platform::OsErrorText(lock_error),
                     kExitConfiguration);
    }
    return give_up("another server is already running with the registry in " + folder +
                       " (it holds VandroV3.lock there). Stop it first, or give this server a "
                       "registry folder of its own (VANDRO_REGISTRY)",
                   kExitAlreadyRunning);
  }

  PrepareRegistryOnFirstRun();

  // Without a usable public folder the headless console cannot go on. The
  // desktop console comes up all the same, without the debug log that lives
  // there: its settings command sets the folder, and the start command
  // refuses to start until then (its 0xF0xx line).
  char pub[kSettingTextSize];
  Status status;
  std::string pub_note;
  const bool pub_usable = ReadPublicFolder(pub, &status, &pub_note) == 0 &&
                          CheckPublicFolderWritable(pub, &pub_note) == 0;
  if (!pub_usable && !DesktopWanted(cl.headless)) {
    Complain(pub_note);
    return kExitNoPubPath;
  }
  // The debug log helps an engineer, but the service does not need it.
  std::string log_why;
  bool debug_log = pub_usable && DebugLogOpen(pub, &status, &log_why) == 0;
  if (pub_usable && !debug_log) Complain("running without the debug log: " + log_why);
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
    if (!pub_usable && dynamic_cast<HeadlessFrontEnd*>(front.get()) != nullptr) {
      // The desktop could not be had after all.
      Complain(pub_note);
      code = kExitNoPubPath;
    } else {
      if (!pub_usable) {
        Complain(pub_note + "\nThe console is up: set the public folder with its settings "
                            "command, then start the service.");
      }
      ServerControl control(front.get());
      // The debug log goes into the public folder, once there is one.
      if (!debug_log) control.OpenDebugLogAtStart();
      code = front->Run(&control, cl.autostart);
    }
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
