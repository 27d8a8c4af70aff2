// Fixed texts of the user records (Shift-JIS at run time).
#ifndef SERVER_STORE_USER_TEXTS_H_
#define SERVER_STORE_USER_TEXTS_H_

extern const char kTxtUserKeyFormat[];  // %03d, the record number
extern const char kTxtUserDelete[];
extern const char kTxtUserName[];
extern const char kTxtUserPass[];
extern const char kTxtUserLevel[];
extern const char kTxtDefaultPassword[];  // record 000 without a password

#endif  // SERVER_STORE_USER_TEXTS_H_
