// Fixed texts of the client services (Shift-JIS at run time).
#ifndef SERVER_SERVICES_SERVICE_TEXTS_H_
#define SERVER_SERVICES_SERVICE_TEXTS_H_

extern const char kTxtDsLockTimeout[];    // %s
extern const char kTxtViewLockTimeout[];  // %s

#endif  // SERVER_SERVICES_SERVICE_TEXTS_H_
