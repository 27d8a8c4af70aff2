// The pictures of the desktop console: the window's two icons (the
// service's, shown from a start on, and the stopped one), the splash
// picture and the version dialog's banner. All are made in code or from
// the SVG icons built into the library, so nothing is looked up at run time.
#ifndef SERVER_DESKTOP_PICTURES_H_
#define SERVER_DESKTOP_PICTURES_H_

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

#include "server/shell/server_control.h"

wxIconBundle ConsoleIcons(ConsoleIcon icon);
wxBitmap SplashPicture();
wxBitmap VersionPicture();

#endif  // SERVER_DESKTOP_PICTURES_H_
