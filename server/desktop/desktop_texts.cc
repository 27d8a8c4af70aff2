// Written in UTF-8, compiled to Shift-JIS.
#include "server/desktop/desktop_texts.h"

// Menu "MyApp"; '&' marks the access key.
const char kTxtMenuFile[] = "ﾌｧｲﾙ(&F)";
const char kTxtMenuStart[] = "ｻｰﾊﾞｰ起動(&T)";
const char kTxtMenuStop[] = "ｻｰﾊﾞｰ停止(&P)";
const char kTxtMenuExit[] = "終了(&X)";
const char kTxtMenuSettings[] = "環境設定(&E)...";
const char kTxtMenuHelp[] = "ﾍﾙﾌﾟ(&H)";
const char kTxtMenuTopics[] = "ﾄﾋﾟｯｸの検索(&H)";
const char kTxtMenuVersion[] = "ﾊﾞｰｼﾞｮﾝ情報(&A)...";
// Status bar hints while a menu item is selected.
const char kTxtHintStart[] = " VandroSEサーバーを起動します。";
const char kTxtHintStop[] = " VandroSEサーバーを停止します。";
const char kTxtHintExit[] = " VandroSEサーバーを終了します。";
const char kTxtHintSettings[] = " VandroSEサーバーの環境設定を行ないます。";
const char kTxtHintTopics[] = " HELPを表示します。";
const char kTxtHintVersion[] = " バージョン情報を表示します。";
const char kTxtHintNone[] = " ";
const char kTxtVersionTitle[] = "Vandro ﾊﾞｰｼﾞｮﾝ情報の表示";
const char kTxtSplashTimeMs[] = "2000";
// The pictures of the splash window and the version dialog.
const char kTxtBannerName[] = "Vandro SE";
const char kTxtBannerSubtitle[] = "定義サーバー";
