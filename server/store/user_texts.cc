// Written in UTF-8, compiled to Shift-JIS.
#include "server/store/user_texts.h"

const char kTxtUserKeyFormat[] = "\\USER_ID_%03d";
const char kTxtUserDelete[] = "DELETE";
const char kTxtUserName[] = "NAME";
const char kTxtUserPass[] = "USER_PASS";
const char kTxtUserLevel[] = "USER_LEVEL";
const char kTxtDefaultPassword[] = "DADOR";
