// The splash window: the splash picture, centred on the screen and on top,
// without a title, for the time in kTxtSplashTimeMs before the console
// window shows.
#ifndef SERVER_DESKTOP_SPLASH_WINDOW_H_
#define SERVER_DESKTOP_SPLASH_WINDOW_H_

#include <wx/frame.h>

#include <functional>

class SplashWindow : public wxFrame {
 public:
  // Shows the splash; after its time it destroys itself and runs then.
  static void Show(std::function<void()> then);

  // The display time in milliseconds (the text resource, 2000 when unreadable).
  static int DisplayMs();

 private:
  SplashWindow();
};

#endif  // SERVER_DESKTOP_SPLASH_WINDOW_H_
