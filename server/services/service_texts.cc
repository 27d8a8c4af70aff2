// Written in UTF-8, compiled to Shift-JIS.
#include "server/services/service_texts.h"

const char kTxtDsLockTimeout[] = "データソース定義操作　タイムアウト <%s>";
const char kTxtViewLockTimeout[] = "読み込み仕様定義操作　タイムアウト <%s>";
