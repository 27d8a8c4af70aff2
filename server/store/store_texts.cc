// Written in UTF-8, compiled to Shift-JIS.
#include "server/store/store_texts.h"

const char kTxtLeftoverRemoved[] = "前回の作業ファイル　削除 <%s>";
const char kTxtDsChangesDiscarded[] = "データソース定義操作　未反映の変更を破棄 <%s>";
const char kTxtViewChangesDiscarded[] = "読み込み仕様定義操作　未反映の変更を破棄 <%s>";
const char kTxtWorkCopyKept[] = "未反映の作業ファイル　保存 <%s>";
