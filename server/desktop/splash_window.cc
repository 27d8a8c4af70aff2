/*
 * Shows the splash picture in a borderless, always-on-top frame centred on display 0. After
 * DisplayMs milliseconds it destroys the frame and runs the caller's continuation. Show is the
 * only way in, since the constructor is private.
 */
#include "server/desktop/splash_window.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/timer.h>

#include <cstdlib>

#include "server/desktop/desktop_texts.h"
#include "server/desktop/pictures.h"

SplashWindow::SplashWindow()
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR) {
  const wxBitmap picture = SplashPicture();
  SetClientSize(picture.GetSize());
  Bind(wxEVT_PAINT, [this, picture](wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawBitmap(picture, 0, 0);
  });
  const wxRect screen = wxDisplay(0u).GetGeometry();
  const wxSize size = GetSize();
  Move(screen.x + (screen.width - size.x) / 2, screen.y + (screen.height - size.y) / 2);
}

int SplashWindow::DisplayMs() {
  char* end = nullptr;
  const long ms = std::strtol(kTxtSplashTimeMs, &end, 10);
  // Falls back to 2000 when the text has no leading number or lies outside 0 to 60000.
  return end != kTxtSplashTimeMs && ms >= 0 && ms <= 60000 ? static_cast<int>(ms) : 2000;
}

void SplashWindow::Show(std::function<void()> then) {
  auto* splash = new SplashWindow;
  splash->wxFrame::Show();
  splash->Update();
  // The event loop keeps running meanwhile, so the picture is painted.
  auto* timer = new wxTimer(splash);
  // StartOnce fires a single event, so then runs once.
  splash->Bind(wxEVT_TIMER, [splash, then](wxTimerEvent&) {
    splash->Destroy();
    then();
  });
  timer->StartOnce(DisplayMs());
}
