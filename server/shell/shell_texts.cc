// Written in UTF-8, compiled to Shift-JIS.
#include "server/shell/shell_texts.h"

const char kTxtWindowTitle[] = "Vandro SE サーバー";
// Not a line of the original console: this server goes on without its debug
// log, and says so once.
const char kTxtNoDebugLog[] = "デバッグログを作成できません。デバッグログなしで動作します。";
const char kTxtStateStopped[] = "VandroSEサーバー稼動状態：未稼動";
const char kTxtStateStarting[] = "VandroSEサーバー稼動状態：起動中";
const char kTxtStateRunning[] = "VandroSEサーバー稼動状態：稼動中";
const char kTxtStateStopping[] = "VandroSEサーバー稼動状態：停止中";
const char kTxtStartButton[] = "ｻｰﾊﾞｰ起動";
const char kTxtStopButton[] = "ｻｰﾊﾞｰ停止";
const char kTxtClearButton[] = "ﾒｯｾｰｼﾞｸﾘｱ";
const char kTxtPaneTitle[] = "VandroSEサーバーイベントメッセージ";
const char kTxtStartEvent[] = ">>> サーバー起動イベント　受付け";
const char kTxtStartFail[] = "サーバー　起動異常[0x%0hx]";
const char kTxtAlreadyStarted[] = "    サーバーは既に起動されています(もしくは遷移中)";
const char kTxtStartIniFail[] = "サーバー　起動異常(ini情報)[0x%0hx]";
const char kTxtStartThreadFail[] = "サーバー　起動異常(スレッド起動)";
const char kTxtStopEvent[] = ">>> サーバー停止イベント　受付け";
const char kTxtStopFail[] = "サーバー　停止異常[0x%0hx]";
const char kTxtStopConfirmTitle[] = "VandroSEサーバー停止確認";
const char kTxtStopConfirmText[] = "更新中のクライアントがあります  \nサーバーを停止してよろしいですか？";
const char kTxtNotStarted[] = "    サーバーは起動されていません(もしくは遷移中)";
const char kTxtExitEvent[] = ">>> サーバープロセス終了イベント　受付け";
const char kTxtExitFail[] = "サーバープロセス　異常終了[0x%0hx]";
const char kTxtExitRefused[] =
    "    サーバー稼動中(もしくは遷移中)は終了できません  サーバーを停止してください";
const char kTxtClearEvent[] = ">>> サーバーログクリアイベント　受付け";
const char kTxtSettingsEvent[] = ">>> サーバー環境設定イベント　受付け";
const char kTxtSettingsRefused[] = "    サーバー稼動中(もしくは遷移中)は環境設定操作を行えません";
const char kTxtHelpEvent[] = ">>> ヘルプイベント　受付け";
// Not a line of the original console, whose program could not start without
// the configuration library: here it is loaded when the settings command
// first needs it. The reason follows on a line of its own.
const char kTxtSettingsNoLibrary[] = "    環境設定ライブラリ(libQlcfmt32.so)を読み込めません";
// The product and its release, as the version dialog shows them.
const char kTxtProductLine[] = "Vandro SE (1.0.0)";
const char kTxtProcessStart[] = "サーバープロセス　開始";
const char kTxtProcessEnd[] = "サーバープロセス　終了";
const char kTxtAdminUnlock[] = ">>> ロック強制解放[%d]";
const char kTxtAdminUnlockDataSource[] = " データソース定義<%s>%s";
const char kTxtAdminUnlockView[] = " 読み込み仕様定義<%s>%s";
const char kTxtAdminModeShared[] = "共有";
const char kTxtAdminModeExclusive[] = "排他";
const char kTxtAdminDiscarded[] = "・変更破棄";
const char kTxtAdminNothingDiscarded[] = "・変更なし";
