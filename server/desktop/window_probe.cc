/*
 * Writes a text snapshot of the console window to the file named by QLRDBS_DESKTOP_PROBE.
 * FromEnvironment starts a 100 ms timer. Each Notify builds the snapshot with Describe and
 * rewrites the file only when the snapshot differs from the last one written. Detach clears the
 * window pointer, so later ticks do nothing.
 */
#include "server/desktop/window_probe.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <cstdlib>

#include "platform/env.h"
#include "server/desktop/main_window.h"
#include "server/desktop/ui_text.h"

WindowProbe* WindowProbe::FromEnvironment(MainWindow* window) {
  const char* path = std::getenv("QLRDBS_DESKTOP_PROBE");
  // An empty value counts as unset.
  if (path == nullptr || path[0] == '\0') return nullptr;
  auto* probe = new WindowProbe(window, path);
  probe->Start(100);
  return probe;
}

std::string WindowProbe::Describe() const {
  std::string out;
  auto line = [&out](const std::string& key, const std::string& value) {
    out += key + "=" + value + "\n";
  };
  const MainWindow* w = window_;
  line("state", Utf8(w->state_line()->GetLabel()));
  for (int id : {kIdStartButton, kIdStopButton, kIdClearButton}) {
    const wxButton* b = w->button(id);
    // A hidden window has no place on the screen.
    const wxRect r = w->IsShown() ? b->GetScreenRect() : wxRect();
    line("button." + std::to_string(id),
         std::string(b->IsEnabled() ? "1 " : "0 ") + std::to_string(r.x) + " " +
             std::to_string(r.y) + " " + std::to_string(r.width) + " " + std::to_string(r.height));
  }
  for (int id : {kCmdExit, kCmdStart, kCmdStop, kCmdSettings, kCmdHelp, kCmdVersion})
    line("menu." + std::to_string(id), w->IsCommandEnabled(id) ? "1" : "0");
  line("icon", w->icon() == ConsoleIcon::kRunning ? "running" : "stopped");
  line("status", Utf8(w->GetStatusBar()->GetStatusText()));
  if (w->IsShown()) line("window", Utf8(w->GetTitle()));
  for (const wxWindow* top : wxTopLevelWindows)
    if (top != w && top->IsShown()) line("window", Utf8(top->GetLabel()));
  const wxTextCtrl* pane = w->pane();
  int lines = pane->GetNumberOfLines();
  // The toolkit counts the empty line after the last line end.
  if (lines > 0 && pane->GetLineLength(lines - 1) == 0) --lines;
  line("pane.lines", std::to_string(lines));
  for (int i = 0; i < lines; ++i) line("pane", Utf8(pane->GetLineText(i)));
  return out;
}

void WindowProbe::Notify() {
  if (window_ == nullptr) return;
  std::string now = Describe();
  // written_ changes only after a successful commit, so a failed write is tried again on the next
  // tick.
  if (now == written_) return;
  platform::AtomicFile file(path_, path_ + ".tmp");
  // Any step that fails leaves written_ as it was.
  if (file.Open() == 0 && file.Append(now.data(), now.size()) == 0 && file.Commit(false) == 0)
    written_ = std::move(now);
}
