#include "server/desktop/help_viewer.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "platform/env.h"
#include "platform/file_lock.h"

std::string HelpPagePath(int command, int data) {
  const std::string page = command == kHelpDisplayTopic ? "index" : std::to_string(data);
  // Beside the program in a build, in the shared data of an installation.
  const std::string dir = platform::ProgramDir();
  for (const std::string& folder :
       {dir + "VandroSE-help/", dir + "../share/vandro-se-server/help/"}) {
    if (platform::Env::Current()->FileExists(folder + page + ".html")) return folder + page + ".html";
  }
  return dir + "VandroSE-help/" + page + ".html";
}

bool OpenHelp(int command, int data) {
  // A page or browser that is missing is the browser's to report.
  wxLogNull quiet;
  const wxFileName page(wxString::FromUTF8(HelpPagePath(command, data)));
  return wxLaunchDefaultBrowser(wxFileName::FileNameToURL(page), wxBROWSER_NOBUSYCURSOR);
}
