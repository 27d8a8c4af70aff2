// Fixed texts of the server shell (Shift-JIS at run time).
#ifndef SERVER_SHELL_SHELL_TEXTS_H_
#define SERVER_SHELL_SHELL_TEXTS_H_

extern const char kTxtWindowTitle[];
extern const char kTxtNoDebugLog[];
extern const char kTxtStateStopped[];
extern const char kTxtStateStarting[];
extern const char kTxtStateRunning[];
extern const char kTxtStateStopping[];
extern const char kTxtStartButton[];
extern const char kTxtStopButton[];
extern const char kTxtClearButton[];
extern const char kTxtPaneTitle[];
extern const char kTxtStartEvent[];
extern const char kTxtStartFail[];          // %hx
extern const char kTxtAlreadyStarted[];
extern const char kTxtStartIniFail[];       // %hx
extern const char kTxtStartThreadFail[];
extern const char kTxtStopEvent[];
extern const char kTxtStopFail[];           // %hx
extern const char kTxtStopConfirmTitle[];
extern const char kTxtStopConfirmText[];
extern const char kTxtNotStarted[];
extern const char kTxtExitEvent[];
extern const char kTxtExitFail[];           // %hx
extern const char kTxtExitRefused[];
extern const char kTxtClearEvent[];
extern const char kTxtSettingsEvent[];
extern const char kTxtSettingsRefused[];
extern const char kTxtHelpEvent[];
extern const char kTxtSettingsNoLibrary[];
extern const char kTxtProductLine[];
extern const char kTxtProcessStart[];
extern const char kTxtProcessEnd[];
// The operator's unlock of a lock handle: the handle, then one part per
// object it held, view first (kind, name, mode), an exclusive one followed
// by what became of its uncommitted edits. Short, so that the parts fit an
// event line (names are cut last).
extern const char kTxtAdminUnlock[];            // %d (the handle)
extern const char kTxtAdminUnlockDataSource[];  // %s %s (name, mode)
extern const char kTxtAdminUnlockView[];        // %s %s (name, mode)
extern const char kTxtAdminModeShared[];
extern const char kTxtAdminModeExclusive[];
extern const char kTxtAdminDiscarded[];
extern const char kTxtAdminNothingDiscarded[];

#endif  // SERVER_SHELL_SHELL_TEXTS_H_
