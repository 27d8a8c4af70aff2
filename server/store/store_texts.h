// Fixed texts of the definition store (Shift-JIS at run time).
#ifndef SERVER_STORE_STORE_TEXTS_H_
#define SERVER_STORE_STORE_TEXTS_H_

extern const char kTxtLeftoverRemoved[];       // %s: the file an earlier run left
extern const char kTxtDsChangesDiscarded[];    // %s: data source held exclusively at stop
extern const char kTxtViewChangesDiscarded[];  // %s: view held exclusively at stop
extern const char kTxtWorkCopyKept[];          // %s: where uncommitted changes are kept

#endif  // SERVER_STORE_STORE_TEXTS_H_
