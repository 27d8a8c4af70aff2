// Help: HTML pages shipped beside the program in VandroSE-help/, opened in
// the desktop's browser. The display-topic command opens the topic page;
// any other command opens the page of the context number in data.
#ifndef SERVER_DESKTOP_HELP_VIEWER_H_
#define SERVER_DESKTOP_HELP_VIEWER_H_

#include <string>

constexpr int kHelpDisplayTopic = 11;

// The page a command opens: VandroSE-help/index.html for the topic, else
// VandroSE-help/<data>.html, in the folder of the program file.
std::string HelpPagePath(int command, int data);

// Hands the page to the desktop's browser; false when no browser took it.
bool OpenHelp(int command, int data);

#endif  // SERVER_DESKTOP_HELP_VIEWER_H_
