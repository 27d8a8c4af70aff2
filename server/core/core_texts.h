// Fixed texts of the network server core (Shift-JIS at run time).
#ifndef SERVER_CORE_CORE_TEXTS_H_
#define SERVER_CORE_CORE_TEXTS_H_

extern const char kTxtSessionStart[];
extern const char kTxtSessionTelid[];        // %d
extern const char kTxtSessionFailure[];      // %ld telid, %hx status
extern const char kTxtSessionAbnormalEnd[];  // %hx
extern const char kTxtSessionEnd[];
extern const char kTxtSendRetry[];
extern const char kTxtServerThreadStart[];
extern const char kTxtServerThreadEnd[];
extern const char kTxtServerThreadStoreFail[];  // %hx
extern const char kTxtServerThreadFail[];       // %hx
extern const char kTxtServerThreadTimerFail[];  // %hx
extern const char kTxtServerThreadIniFail[];    // %hx
extern const char kTxtServerWorkFail[];         // %hx
extern const char kTxtServerWorkStart[];
extern const char kTxtServerWorkMemory[];
extern const char kTxtServerWorkShutdown[];
extern const char kTxtServerWorkEnd[];
extern const char kTxtClientAccepted[];         // %s
extern const char kTxtClientAcceptedNoAddr[];
extern const char kTxtTimerStart[];
extern const char kTxtTimerFail[];              // %hx
extern const char kTxtTimerEnd[];
extern const char kTxtLogStart[];
extern const char kTxtLogEnd[];
extern const char kTxtWinSockErr[];             // %s

#endif  // SERVER_CORE_CORE_TEXTS_H_
