// For tests that drive the real program on a virtual display: when the
// environment names a file in QLRDBS_DESKTOP_PROBE, the window writes what
// it shows there, read back from the toolkit's controls, whenever that
// changes (checked every 100 ms). One "key=value" line each, UTF-8:
//
//   state=<the state line>
//   button.<id>=<0|1 enabled> <x> <y> <width> <height>   (screen pixels)
//   menu.<id>=<0|1 enabled>
//   icon=running|stopped
//   status=<the status bar text>
//   window=<title of every shown top-level window, the console's first>
//   pane.lines=<lines in the pane>
//   pane=<each pane line, in order>
//
// The last look is taken when the console is destroyed. Without the
// variable nothing is written and no timer runs.
#ifndef SERVER_DESKTOP_WINDOW_PROBE_H_
#define SERVER_DESKTOP_WINDOW_PROBE_H_

#include <wx/timer.h>

#include <string>

class MainWindow;

class WindowProbe : public wxTimer {
 public:
  // Null when the environment asks for no probe.
  static WindowProbe* FromEnvironment(MainWindow* window);

  void Notify() override;
  // The window is going; nothing more is written.
  void Detach() { window_ = nullptr; }

 private:
  WindowProbe(MainWindow* window, std::string path) : window_(window), path_(std::move(path)) {}
  std::string Describe() const;

  MainWindow* window_;
  std::string path_;
  std::string written_;
};

#endif  // SERVER_DESKTOP_WINDOW_PROBE_H_
