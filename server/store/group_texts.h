// Fixed texts of the group files (Shift-JIS at run time).
#ifndef SERVER_STORE_GROUP_TEXTS_H_
#define SERVER_STORE_GROUP_TEXTS_H_

extern const char kTxtGroupFileHeader[];  // the 10-byte head of QDBGRP.DAM
extern const char
    kTxtGroupFileMagic[];  // its first 8 bytes, what old files lack
extern const char kTxtGroupTempSuffix[];  // new content beside each file
extern const char
    kTxtGroupOldSuffix[];  // the previous file while a change is applied
extern const char kTxtGroupJournalSuffix[];

#endif  // SERVER_STORE_GROUP_TEXTS_H_
