// Written in UTF-8, compiled to Shift-JIS.
#include "server/locks/lock_texts.h"

const char kTxtDsLockTimeout[] = "データソース定義操作　タイムアウト <%s>";
const char kTxtViewLockTimeout[] = "読み込み仕様定義操作　タイムアウト <%s>";
// The status goes through %hx, so it prints as an unsigned short. The failed-commit tests find
// both the stored path and the reason text inside this one line.
const char kTxtCommitFail[] = "定義ファイル更新　異常終了 <%s> %s[0x%0hx]";
const char kTxtReasonDiskFull[] = "ディスク容量不足";
const char kTxtReasonCreate[] = "作成できません";
const char kTxtReasonWrite[] = "書き込みエラー";
const char kTxtReasonClose[] = "クローズエラー";
const char kTxtReasonRead[] = "作業ファイル読み込みエラー";
const char kTxtReasonReplace[] = "置き換えできません";
