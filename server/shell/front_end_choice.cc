#include "server/shell/front_end_choice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_lock.h"
#include "platform/shared_library.h"
#include "server/core/settings.h"
#include "server/shell/headless_frontend.h"

namespace {

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

bool SwitchIsOne(int setting) {
  char value[kSettingTextSize] = {};
  Status status;
  return GetTextSetting(setting, value, &status) == 0 && std::strcmp(value, "1") == 0;
}

// The desktop library, loaded once; null with why when it cannot be.
platform::SharedLibrary* DesktopLibrary(std::string* why) {
  // Never unloaded: the toolkit it brings cannot be taken down safely, and
  // the front end's code must outlive the front end.
  static platform::SharedLibrary* library = new platform::SharedLibrary;
  if (library->loaded()) return library;
  const std::string dir = platform::ProgramDir();
  // ../lib/ beside the program, beside it, then the system's library path
  // (an installation under /usr keeps libraries in its multiarch folder).
  // The reason told is that of a library found but not loadable, if any.
  for (const std::string& path : {dir + "../lib/" + kDesktopLibraryName,
                                  dir + kDesktopLibraryName, std::string(kDesktopLibraryName)}) {
    if (library->Open(path)) return library;
    if (why->empty() || why->find("No such file") != std::string::npos) *why = library->error();
  }
  return nullptr;
}

std::unique_ptr<FrontEnd> OpenDesktop(int argc, char** argv) {
  std::string why;
  platform::SharedLibrary* library = DesktopLibrary(&why);
  if (library == nullptr) {
    std::fprintf(stderr, "QlRDBS: no desktop front end (%s); running headless\n", why.c_str());
    return nullptr;
  }
  auto* entry = reinterpret_cast<DesktopEntryFn*>(library->Symbol(kDesktopEntryName));
  if (entry == nullptr) {
    std::fprintf(stderr, "QlRDBS: %s has no %s; running headless\n", kDesktopLibraryName,
                 kDesktopEntryName);
    return nullptr;
  }
  std::unique_ptr<FrontEnd> front(entry(argc, argv, SplashWanted()));
  if (!front) std::fprintf(stderr, "QlRDBS: the display cannot be opened; running headless\n");
  return front;
}

}  // namespace

bool DesktopWanted(bool headless) { return !headless && DisplayNamed(); }

void TellOnDesktop(bool headless, int argc, char** argv, const std::string& text) {
  if (!DesktopWanted(headless)) return;
  std::string why;
  platform::SharedLibrary* library = DesktopLibrary(&why);
  if (library == nullptr) return;  // standard error has said it already
  auto* show = reinterpret_cast<DesktopMessageFn*>(library->Symbol(kDesktopMessageName));
  if (show != nullptr) show(argc, argv, text.c_str());
}

bool SplashWanted() { return !SwitchIsOne(kSettingSplash) && !SwitchIsOne(kSettingCustom); }

std::unique_ptr<FrontEnd> ChooseFrontEnd(bool headless, int argc, char** argv) {
  std::unique_ptr<FrontEnd> front;
  if (DesktopWanted(headless)) front = OpenDesktop(argc, argv);
  if (!front) front = std::make_unique<HeadlessFrontEnd>();
  return front;
}
