#include "server/shell/config_library.h"

#include "platform/file_lock.h"
#include "platform/shared_library.h"
#include "platform/sjis.h"
#include "server/core/event_log.h"
#include "server/shell/shell_texts.h"

ServerSettingsFn* FindServerSettingsDialog(std::string* why) {
  // Never unloaded: a dialog's windows and the toolkit's types registered by
  // the library must outlive every use of it.
  static platform::SharedLibrary* library = new platform::SharedLibrary;
  if (!library->loaded()) {
    const std::string dir = platform::ProgramDir();
    // The reason worth telling is that of a library found but not loadable;
    // else the last place's, which names the library without a long path.
    std::string reason;
    for (const std::string& path : {dir + "../lib/" + kConfigLibraryName, dir + kConfigLibraryName,
                                    std::string(kConfigLibraryName)}) {
      if (library->Open(path)) break;
      const bool missing = library->error().find("No such file") != std::string::npos;
      if (!missing || reason.empty() || reason.find("No such file") != std::string::npos)
        reason = library->error();
    }
    if (!library->loaded()) {
      *why = reason;
      return nullptr;
    }
  }
  auto* fn = reinterpret_cast<ServerSettingsFn*>(library->Symbol(kServerSettingsExport));
  if (fn == nullptr) *why = std::string(kConfigLibraryName) + " has no " + kServerSettingsExport;
  return fn;
}

bool RunServerSettingsDialog(void* owner) {
  std::string why;
  ServerSettingsFn* dialog = FindServerSettingsDialog(&why);
  if (dialog == nullptr) {
    EventLine(kTxtSettingsNoLibrary);
    EventLine(("    " + platform::Utf8ToCp932(why)).c_str());
    return false;
  }
  dialog(owner);
  return true;
}
