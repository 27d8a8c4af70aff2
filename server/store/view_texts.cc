// Written in UTF-8, compiled to Shift-JIS.
#include "server/store/view_texts.h"

const char kTxtConditionWord[] = "条件";
