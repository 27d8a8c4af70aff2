// Written in UTF-8, compiled to Shift-JIS.
#include "server/core/core_texts.h"

const char kTxtSessionStart[] = "サービス実行スレッド　開始";
const char kTxtSessionTelid[] = "    要求サービスＩＤ　＝　[%d]";
// The arguments must match the conversions: a long for %ld and a short-sized status for %0hx,
// printed in hex.
const char kTxtSessionFailure[] = "サービス実行スレッド　処理異常[telid = (%ld) dtlcd = (0x%0hx)]";
const char kTxtSessionAbnormalEnd[] = "サービス実行スレッド　異常終了[0x%0hx]";
const char kTxtSessionEnd[] = "サービス実行スレッド　終了";
// Logged when a send is retried after WSAWOULDBLOCK.
const char kTxtSendRetry[] = "     WINSOCK send RETRY [WSAWOULDBLOCK]";
const char kTxtServerThreadStart[] = "サーバースレッド　開始";
const char kTxtServerThreadEnd[] = "サーバースレッド　終了";
const char kTxtServerThreadStoreFail[] = "サーバースレッド　異常終了(ifm初期化)[0x%0hx]";
const char kTxtServerThreadFail[] = "サーバースレッド　異常終了[0x%0hx]";
const char kTxtServerThreadTimerFail[] = "サーバースレッド　異常終了(timer)[0x%0hx]";
const char kTxtServerThreadIniFail[] = "サーバースレッド　異常終了(ini/TCP)[0x%0hx]";
const char kTxtServerWorkFail[] = "サーバー処理　異常終了[0x%0hx]";
const char kTxtServerWorkStart[] = "サーバー処理　開始";
const char kTxtServerWorkMemory[] = "サーバー処理　異常終了(メモリ)";
const char kTxtServerWorkShutdown[] = "サーバー処理　シャットダウン";
const char kTxtServerWorkEnd[] = "サーバー処理　終了";
const char kTxtClientAccepted[] = ">>> クライアント接続要求　受付け [%s]";
const char kTxtClientAcceptedNoAddr[] = ">>> クライアント接続要求　受付け [TCP/IP]";
const char kTxtTimerStart[] = "サーバータイマースレッド　開始";
const char kTxtTimerFail[] = "サーバータイマースレッド　異常終了[0x%0hx]";
const char kTxtTimerEnd[] = "サーバータイマースレッド　終了";
// Written by DebugLogOpen as the first entry of each new log.
const char kTxtLogStart[] = "-----OlvaneDB LOG START-----";
// The trailing LF is written as CR LF by AppendEntry.
const char kTxtLogEnd[] = "-----OlvaneDB LOG END-----\n";
// Ends without a name; WinSockErrorTextOf appends the error name right after this text, in the
// same 256-byte buffer.
const char kTxtWinSockErr[] = "    WINSOCK ERR  API = %s DETAIL = ";
