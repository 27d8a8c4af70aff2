// Written in UTF-8, compiled to Shift-JIS.
#include "server/store/group_texts.h"

const char kTxtGroupFileHeader[] = "QDBGRP0100";
const char kTxtGroupFileMagic[] = "QDBGRP01";
const char kTxtGroupTempSuffix[] = ".tmp";
const char kTxtGroupOldSuffix[] = ".old";
const char kTxtGroupJournalSuffix[] = ".jnl";
