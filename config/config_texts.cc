// Compiled with -fexec-charset=CP932: every literal here is Shift-JIS.
#include "config/config_texts.h"

namespace cnf {

namespace {

// Indexed by the Message enum, so each text's position must match its enum value.
const char* const kMessages[kMessageCount] = {
    "環境設定ファイルに問題があります。",
    "ﾎｽﾄｱﾄﾞﾚｽが正しくありません。",
    "ﾎｽﾄﾎﾟｰﾄ番号が正しくありません。",
    "ﾕｰｻﾞｰｾｷｭﾘﾃｨﾚﾍﾞﾙは１～５で指定してください。",
    "ﾃｰﾌﾞﾙｾｷｭﾘﾃｨﾚﾍﾞﾙは１～５で指定してください。",
    "ﾊﾟﾌﾞﾘｯｸ定義情報ﾌｫﾙﾀﾞの指定は省略できません。",
    "ﾌﾟﾗｲﾍﾞｰﾄ定義情報ﾌｫﾙﾀﾞの指定は省略できません。",
    "ﾃﾝﾎﾟﾗﾘﾌｧｲﾙ格納ﾌｫﾙﾀﾞの指定は省略できません。",
    "ﾃﾝﾎﾟﾗﾘﾌｧｲﾙ格納ﾌｫﾙﾀﾞは空き容量が５MB以上あるドライブに指定してください。",
};

}  // namespace

// Any number outside 0 to kMessageCount - 1, negative ones included, gets "" rather than a null
// pointer, so callers can use the result without checking it.
const char* MessageText(int number) {
  return number >= 0 && number < kMessageCount ? kMessages[number] : "";
}

const char kMessageCaption[] = "Vandro";
const char kDialogTitle[] = "VandroSE 環境設定";
const char kPickerTitle[] = "ﾌｫﾙﾀﾞの参照";
const char kGroupServer[] = "QLｻｰﾊﾞｰ";
const char kLabelHost[] = "ﾎｽﾄｱﾄﾞﾚｽ：";
const char kLabelPortClient[] = "ﾎﾟｰﾄ番号：";
const char kLabelPortServer[] = "ﾎﾟｰﾄ番号 ：";
const char kLabelTableLevel[] = "ﾃｰﾌﾞﾙﾚﾍﾞﾙ：";
const char kLabelPublicFolder[] = "ﾊﾟﾌﾞﾘｯｸ定義情報ﾌｫﾙﾀﾞ名：";
const char kLabelPrivateFolder[] = "ﾌﾟﾗｲﾍﾞｰﾄ定義情報ﾌｫﾙﾀﾞ名：";
const char kLabelTempFolder[] = "ﾃﾝﾎﾟﾗﾘﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名：";
const char kButtonBrowse[] = "参照";
const char kButtonOk[] = "OK";
const char kButtonCancel[] = "ｷｬﾝｾﾙ";
const char kButtonHelp[] = "ﾍﾙﾌﾟ";

}  // namespace cnf
