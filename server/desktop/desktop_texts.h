// Fixed texts of the desktop window (Shift-JIS at run time, shown as UTF-8).
#ifndef SERVER_DESKTOP_DESKTOP_TEXTS_H_
#define SERVER_DESKTOP_DESKTOP_TEXTS_H_

extern const char kTxtMenuFile[];
extern const char kTxtMenuStart[];
extern const char kTxtMenuStop[];
extern const char kTxtMenuExit[];
extern const char kTxtMenuSettings[];
extern const char kTxtMenuHelp[];
extern const char kTxtMenuTopics[];
extern const char kTxtMenuVersion[];
extern const char kTxtHintStart[];
extern const char kTxtHintStop[];
extern const char kTxtHintExit[];
extern const char kTxtHintSettings[];
extern const char kTxtHintTopics[];
extern const char kTxtHintVersion[];
extern const char kTxtHintNone[];
extern const char kTxtVersionTitle[];
extern const char kTxtSplashTimeMs[];  // the splash display time, a number
extern const char kTxtBannerName[];
extern const char kTxtBannerSubtitle[];

#endif  // SERVER_DESKTOP_DESKTOP_TEXTS_H_
