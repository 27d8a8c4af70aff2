// Which front end shows the console: the desktop window when a display can
// be opened and --headless is not given, else the headless console.
//
// The desktop front end is a library of its own, libqldesktop.so in the
// program's ../lib/ folder (or the system's library path), loaded here at
// run time: the program does not
// link the toolkit, so a server host without a desktop needs none of its
// libraries. The library's code calls back into the program (the console
// logic, texts, platform), which exports its symbols for it.
#ifndef SERVER_SHELL_FRONT_END_CHOICE_H_
#define SERVER_SHELL_FRONT_END_CHOICE_H_

#include <memory>

#include "server/shell/front_end.h"

// The library's file name and its one entry point.
constexpr char kDesktopLibraryName[] = "libqldesktop.so";
constexpr char kDesktopEntryName[] = "QlDesktopFrontEnd";

// The entry point: brings up the toolkit on the display of the environment
// and answers the desktop front end, or null when no display can be opened.
// splash asks for the splash window before the main window.
extern "C" {
typedef FrontEnd* DesktopEntryFn(int argc, char** argv, bool splash);
}

// The front end for this run: headless when asked for. A desktop that
// cannot be had (no library, no display) is said on standard error, and the
// console runs headless. argv goes to the toolkit.
// REQUIRES: the main thread, before any front end exists.
std::unique_ptr<FrontEnd> ChooseFrontEnd(bool headless, int argc, char** argv);

// The splash switches: no splash when the default value of the client key
// "startup" or the client application key's "Custom" reads "1".
bool SplashWanted();

#endif  // SERVER_SHELL_FRONT_END_CHOICE_H_
