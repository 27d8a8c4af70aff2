// qlconfig [--server|--client]: prepares the current user's registry for a
// server or a client installation (unless it is prepared already) and shows
// its settings dialog, for a desktop menu entry. Ends when the dialog
// closes. Exit code 0; 2 for a wrong argument; 1 when no dialog could be
// shown (no display, for one).
#include <wx/wx.h>

#include <cstdio>
#include <cstring>

#include "config/qlcfmt32.h"

namespace {

const char kUsage[] =
    "usage: qlconfig [--server|--client]\n"
    "  Writes the default registry tree of the side (client when not given)\n"
    "  unless it exists, then shows its settings dialog.\n";

int g_kind = kCnfClient;

class ConfigTool : public wxApp {
 public:
  bool OnInit() override {
    if (ConfigToolDialog(nullptr, &open_, g_kind) == nullptr) {
      std::fputs("qlconfig: the settings dialog could not be shown\n", stderr);
      return false;
    }
    return true;
  }

 private:
  int open_ = 0;  // 1 while the dialog is shown
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(ConfigTool);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0) {
      g_kind = kCnfServer;
    } else if (std::strcmp(argv[i], "--client") == 0) {
      g_kind = kCnfClient;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Our options are read; the toolkit gets the program name only.
  int wx_argc = 1;
  return wxEntry(wx_argc, argv) == 0 ? 0 : 1;
}
