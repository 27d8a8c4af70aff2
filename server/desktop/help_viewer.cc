#include "server/desktop/help_viewer.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "platform/file_lock.h"

std::string HelpPagePath(int command, int data) {
  const std::string page = command == kHelpDisplayTopic ? "index" : std::to_string(data);
  return platform::ProgramDir() + "VandroSE-help/" + page + ".html";
}

bool OpenHelp(int command, int data) {
  // A page or browser that is missing is the browser's to report.
  wxLogNull quiet;
  const wxFileName page(wxString::FromUTF8(HelpPagePath(command, data)));
  return wxLaunchDefaultBrowser(wxFileName::FileNameToURL(page), wxBROWSER_NOBUSYCURSOR);
}
