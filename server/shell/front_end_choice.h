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
#include <string>

#include "server/shell/front_end.h"

// The library's file name and its entry points.
constexpr char kDesktopLibraryName[] = "libqldesktop.so";
constexpr char kDesktopEntryName[] = "QlDesktopFrontEnd";
constexpr char kDesktopMessageName[] = "QlDesktopMessage";

// The entry point: brings up the toolkit on the display of the environment
// and answers the desktop front end, or null when no display can be opened.
// splash asks for the splash window before the main window.
extern "C" {
typedef FrontEnd* DesktopEntryFn(int argc, char** argv, bool splash);
// Shows utf8 in a message box (an error, titled as the console) and returns
// once the operator has closed it; false when no display can be opened.
typedef bool DesktopMessageFn(int argc, char** argv, const char* utf8);
}

// The front end for this run: headless when asked for. A desktop that
// cannot be had (no library, no display) is said on standard error, and the
// console runs headless. argv goes to the toolkit.
// REQUIRES: the main thread, before any front end exists.
std::unique_ptr<FrontEnd> ChooseFrontEnd(bool headless, int argc, char** argv);

// Whether this run shows its console on the desktop: not --headless, and a
// display named in the environment.
bool DesktopWanted(bool headless);

// A start-up that cannot go on tells why on the desktop too when it would
// have shown its console there, since a program started from a menu has no
// terminal: a message box with text (UTF-8), closed by the operator.
// REQUIRES: the main thread, no front end made yet.
void TellOnDesktop(bool headless, int argc, char** argv, const std::string& text);

// The splash switches: no splash when the default value of the client key
// "startup" or the client application key's "Custom" reads "1".
bool SplashWanted();

#endif  // SERVER_SHELL_FRONT_END_CHOICE_H_
