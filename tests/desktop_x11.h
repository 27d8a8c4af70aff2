// What a window manager does when the operator presses a window's close box:
// the WM_DELETE_WINDOW request. Kept apart because the X headers' macros
// clash with the server's names.
#ifndef TESTS_DESKTOP_X11_H_
#define TESTS_DESKTOP_X11_H_

#include <string>

namespace testutil {

// Sends the close request to the top-level window on display; false when
// the display cannot be opened.
bool SendCloseRequest(const std::string& display, unsigned long window);

}  // namespace testutil

#endif  // TESTS_DESKTOP_X11_H_
