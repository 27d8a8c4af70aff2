#include "server/shell/startup.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "server/ifm/definition_store.h"
#include "server/shell/front_end_choice.h"
#include "server/core/settings.h"
#include "server/shell/shell_texts.h"

namespace {

void ExitCleanup() {
  Status st;
  StopDefinitionStore(&st);
  DebugLogClose();
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  bool autostart = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-s") == 0) autostart = true;
    // --headless is ChooseFrontEnd's; any other argument is ignored, as it
    // always was.
  }
  // Termination signals are taken by the front end's loop, never by a worker.
  platform::BlockTerminationSignals();

  std::string folder = platform::RegistryFolder();
  platform::CreateDirs(folder, 0700);
  platform::FileLock instance;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  if (!instance.TryLock(folder + "VandroV3.lock")) {
    std::fprintf(stderr, "QlRDBS: another server is already running with the registry in %s\n",
                 folder.c_str());
    return kExitAlreadyRunning;
  }

  PrepareRegistryOnFirstRun();

  char pub[kSettingTextSize];
  Status status;
  if (GetTextSetting(kSettingPubPath, pub, &status) != 0) {
    std::fprintf(stderr,
                 "QlRDBS: the public folder (PUB_PATH under HKCU\\Software\\Tavik\\VandroSE\\"
                 "Client\\Server in %s) is not set [0x%04x]\n",
                 folder.c_str(), status);
    return kExitNoPubPath;
  }
  if (!platform::Env::Current()->IsDirectory(pub)) {
    std::fprintf(stderr, "QlRDBS: the public folder %s (PUB_PATH) is not a usable folder\n", pub);
    return kExitNoPubPath;
  }
  // The debug log helps an engineer, but the service does not need it.
  std::string log_why;
  bool debug_log = DebugLogOpen(&status, &log_why) == 0;
  if (!debug_log)
    std::fprintf(stderr, "QlRDBS: running without the debug log: %s\n", log_why.c_str());
  DebugLine(kTxtProcessStart);
  if (MutexCreate(&ServerMutex) != 0) {
    DebugLine(kTxtProcessEnd);
    ExitCleanup();
    std::fprintf(stderr, "QlRDBS: cannot create the server mutex\n");
    return kExitSharedObjects;
  }
  ServerState = kStateStopped;
  if (PendingLinesInit(&status) != 0) {
    DebugLine(kTxtProcessEnd);
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ExitCleanup();
    std::fprintf(stderr, "QlRDBS: out of memory\n");
    return kExitSharedObjects;
  }

  if (!debug_log) EventLine(kTxtNoDebugLog);

  int code;
  {
    std::unique_ptr<FrontEnd> front = ChooseFrontEnd(argc, argv);
    ServerControl control(front.get());
    code = front->Run(&control, autostart);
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
