// Fixed texts of the client services (Shift-JIS at run time).
#ifndef SERVER_LOCKS_LOCK_TEXTS_H_
#define SERVER_LOCKS_LOCK_TEXTS_H_

extern const char kTxtDsLockTimeout[];    // %s
extern const char kTxtViewLockTimeout[];  // %s
// A commit that failed: the stored file, the reason, the status.
extern const char kTxtCommitFail[];  // %s %s [0x%0hx]
extern const char kTxtReasonDiskFull[];
extern const char kTxtReasonCreate[];
extern const char kTxtReasonWrite[];
extern const char kTxtReasonClose[];
extern const char kTxtReasonRead[];
extern const char kTxtReasonReplace[];

#endif  // SERVER_LOCKS_LOCK_TEXTS_H_
