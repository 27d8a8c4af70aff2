// The fixed texts of the settings dialogs, held as Shift-JIS bytes.
// Widgets show them converted to UTF-8 at the toolkit's boundary.
#ifndef CONFIG_CONFIG_TEXTS_H_
#define CONFIG_CONFIG_TEXTS_H_

namespace cnf {

// Message numbers: the result of a validation selects its message.
enum Message {
  kMsgSettingsFile = 0,  // values could not be read or saved
  kMsgHostAddress = 1,
  kMsgPort = 2,
  kMsgUserLevel = 3,  // kept with the others; no check of these dialogs yields it
  kMsgTableLevel = 4,
  kMsgPublicFolder = 5,
  kMsgPrivateFolder = 6,
  kMsgTempFolder = 7,
  kMsgFreeSpace = 8,
};
constexpr int kMessageCount = 9;

// The text of message number (0-8); "" for any other number.
const char* MessageText(int number);

extern const char kMessageCaption[];  // caption of every message box
extern const char kDialogTitle[];     // both dialogs
extern const char kPickerTitle[];     // the folder picker
extern const char kGroupServer[];     // client dialog: group around the server fields
extern const char kLabelHost[];
extern const char kLabelPortClient[];
extern const char kLabelPortServer[];
extern const char kLabelTableLevel[];
extern const char kLabelPublicFolder[];
extern const char kLabelPrivateFolder[];
extern const char kLabelTempFolder[];
extern const char kButtonBrowse[];
extern const char kButtonOk[];
extern const char kButtonCancel[];
extern const char kButtonHelp[];

}  // namespace cnf

#endif  // CONFIG_CONFIG_TEXTS_H_
