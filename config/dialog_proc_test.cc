// The dialog procedure behind DCnfProc, driven through a view of its own.
#include "config/dialog_proc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config_settings.h"
#include "config/qlcfmt32.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "tests/util/test_util.h"

namespace cnf {
namespace {

// Records every call in public fields for the tests to inspect. ControlText answers what a test
// put in texts, and false for ids in unheld.
class FakeView : public DialogView {
 public:
  // Driven through DCnfProc under its own address, as a dialog's window is.
  FakeView() { RegisterDialog(this, this); }
  // Unregistering on destruction keeps a stale handle from reaching a view that has gone.
  ~FakeView() override { UnregisterDialog(this); }
  bool ControlText(int id, std::string* text) override {
    *text = texts[id];
    return unheld.count(id) == 0;
  }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void LimitText(int id, int chars) override { limits[id] = chars; }
  void SetLevelRange(int low, int high) override { range = {low, high}; }
  void EnableControl(int id, bool on) override { enabled[id] = on; }
  int FocusedControl() override { return focused; }
  void FocusControl(int id) override { focused = id; }
  void CentreOnDesktop() override { centred = true; }
  void ShowMessage(int number) override { messages.push_back(number); }
  // An empty picker_answer plays a cancelled chooser: the call returns false and leaves folder
  // untouched. Every call records its start.
  bool PickFolder(const std::string& start, std::string* folder) override {
    picked_from.push_back(start);
    if (picker_answer.empty()) return false;
    *folder = picker_answer;
    return true;
  }
  void ShowHelp(int context) override { help.push_back(context); }
  void CloseModal(int result) override { modal_result = result; }
  void DestroyDialog() override { destroyed = true; }
  void QuitMessageLoop() override { quit = true; }

  std::map<int, std::string> texts;
  std::set<int> unheld;  // controls whose text has no Shift-JIS form
  std::map<int, int> limits;
  std::pair<int, int> range{0, 0};
  std::map<int, bool> enabled;
  int focused = 0;
  bool centred = false;
  std::vector<int> messages;
  std::vector<std::string> picked_from;
  std::string picker_answer;
  std::vector<int> help;
  // CloseModal only ever receives 0 or 1, so -99 shows that no modal close happened.
  int modal_result = -99;
  bool destroyed = false;
  bool quit = false;
};

// Goes through the exported DCnfProc, so every test also exercises the handle lookup.
int Send(FakeView* v, unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0) {
  return DCnfProc(static_cast<void*>(v), message, wparam, lparam);
}
// The id fills the low 16 bits and the code the next 16: kCnfIdPrivateFolder (1009) with
// kCnfEditSetFocus gives 0x010003F1.
int Command(FakeView* v, int id, unsigned code = kCnfClicked) {
  return Send(v, kCnfCommand, static_cast<uintptr_t>(id) | (uintptr_t{code} << 16));
}

const char kKeys[] =
    "VANDRO REGISTRY 1\n"
    "[Software\\Tavik\\VandroSE\\Client\\Common]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Client]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Server]\n";

class DialogProcTest : public ::testing::Test {
 protected:
  // Each test starts modal, with no open flag, and with a probe reporting 1 << 32 bytes free, so
  // space refuses a client OK only where a test swaps the probe.
  void SetUp() override {
    registry_ = dir_.path() + "registry/";
    setenv("VANDRO_REGISTRY", registry_.c_str(), 1);
    platform::CreateDirs(registry_);
    // All three keys are present, so opening either kind loads successfully.
    testutil::WriteFile(Hive(), kKeys);
    SetModal(true);
    SetOpenFlag(nullptr);
    SetFreeSpaceProbe([](const std::string&, uint64_t* bytes) {
      *bytes = uint64_t{1} << 32;
      return true;
    });
  }
  void TearDown() override {
    // The dialog state is process-wide. Destroying and resetting it here keeps one test's open
    // record, remembered edit or probe from reaching the next.
    Send(&view_, kCnfDestroy);
    SetModal(true);
    SetOpenFlag(nullptr);
    SetFreeSpaceProbe(nullptr);
    unsetenv("VANDRO_REGISTRY");
  }
  std::string Hive() const { return registry_ + "HKEY_CURRENT_USER.reg"; }
  std::string Value(const char* key, const char* name) {
    platform::RegValue v;
    if (platform::ReadRegValue(platform::RegRoot::kCurrentUser,
                               std::string(platform::kRegClientBase) + "\\" + key, name,
                               &v) != platform::RegResult::kOk) {
      return "<missing>";
    }
    // Text is cut at its first NUL, so expectations here leave the terminator out.
    if (v.type != platform::kRegDword) return v.data.substr(0, v.data.find('\0'));
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
    return std::to_string(n);
  }
  // A complete valid client input. The folders lack their trailing '/', which saving adds.
  void FillClient(FakeView* v) {
    const char* parts[] = {"10", "0", "0", "7"};
    for (int i = 0; i < 4; ++i) v->texts[kCnfIdAddress0 + i] = parts[i];
    v->texts[kCnfIdPort] = "4100";
    v->texts[kCnfIdPrivateFolder] = "/p";
    v->texts[kCnfIdTempFolder] = "/t";
  }

  testutil::TempDir dir_;
  std::string registry_;
  // Registered for the fixture's whole life. Tests that need a second dialog create their own
  // FakeView.
  FakeView view_;
};

TEST_F(DialogProcTest, OpeningFillsTheControls) {
  EXPECT_EQ(Send(&view_, kCnfInitDialog, 0, kCnfServer), 1);
  // With no public folder stored, the server's browse button is ready at once.
  EXPECT_EQ(view_.texts[kCnfIdPort], "4000");  // no SRVPORT stored
  EXPECT_EQ(view_.texts[kCnfIdLevel], "1");
  EXPECT_EQ(view_.texts[kCnfIdPublicFolder], "");
  EXPECT_EQ(view_.limits[kCnfIdLevel], 1);
  EXPECT_EQ(view_.limits[kCnfIdPort], 6);
  EXPECT_EQ(view_.limits[kCnfIdPublicFolder], 260);
  EXPECT_EQ(view_.range, std::make_pair(1, 5));
  EXPECT_TRUE(view_.enabled.at(kCnfIdBrowse)) << "no public folder yet: browsing is ready";
  EXPECT_TRUE(view_.centred);
  EXPECT_TRUE(view_.messages.empty());
  // Destroyed before the client opens, because the state holds one dialog at a time.
  Send(&view_, kCnfDestroy);

  FakeView client;
  EXPECT_EQ(Send(&client, kCnfInitDialog, 0, kCnfClient), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(client.limits[kCnfIdAddress0 + i], 3);
    EXPECT_EQ(client.texts[kCnfIdAddress0 + i], "");
  }
  EXPECT_EQ(client.texts[kCnfIdPort], "4000");
  // at() throws if EnableControl was never called for the id, so this also proves the button was
  // explicitly disabled.
  EXPECT_FALSE(client.enabled.at(kCnfIdBrowse));
  EXPECT_FALSE(client.enabled.at(kCnfIdBrowseTemp));
  Send(&client, kCnfDestroy);
}

TEST_F(DialogProcTest, MissingKeysShowMessage0AndLeaveTheControlsEmpty) {
  testutil::WriteFile(Hive(), "VANDRO REGISTRY 1\n");
  EXPECT_EQ(Send(&view_, kCnfInitDialog, 0, kCnfClient), 1);
  // A hive without keys makes loading fail: one message, and no control is filled.
  EXPECT_EQ(view_.messages, std::vector<int>{kMsgSettingsFile});
  EXPECT_EQ(view_.texts.count(kCnfIdPort), 0u);
  // Saving then fails the same way, and the dialog stays.
  FillClient(&view_);
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.messages, (std::vector<int>{kMsgSettingsFile, kMsgSettingsFile}));
  EXPECT_EQ(view_.modal_result, -99);
}

TEST_F(DialogProcTest, OkRefusesWithTheFirstMessageThenSavesAndCloses) {
  Send(&view_, kCnfInitDialog, 0, kCnfServer);
  const std::string before = testutil::ReadFile(Hive());
  // Level 6 is refused first. Once the level is 5, the empty folder is refused next, and the hive
  // stays unchanged through both refusals.
  view_.texts[kCnfIdPort] = "4100";
  view_.texts[kCnfIdLevel] = "6";
  view_.texts[kCnfIdPublicFolder] = "";
  Command(&view_, kCnfIdOk);
  view_.texts[kCnfIdLevel] = "5";
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.messages, (std::vector<int>{kMsgTableLevel, kMsgPublicFolder}));
  EXPECT_EQ(view_.modal_result, -99);
  EXPECT_EQ(testutil::ReadFile(Hive()), before);

  view_.texts[kCnfIdPublicFolder] = "/srv/pub";
  // Only now does OK save and close with 1.
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.modal_result, 1);
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "5");
  EXPECT_EQ(Value("Common", "SRVPORT"), "4100");
  EXPECT_EQ(Value("Server", "PUB_PATH"), "/srv/pub/");
}

TEST_F(DialogProcTest, ClientOkChecksTheRoomOfTheTemporaryFolder) {
  // One byte short refuses with kMsgFreeSpace and writes nothing.
  SetFreeSpaceProbe([](const std::string&, uint64_t* bytes) {
    *bytes = kMinFreeBytes - 1;
    return true;
  });
  Send(&view_, kCnfInitDialog, 0, kCnfClient);
  FillClient(&view_);
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.messages, std::vector<int>{kMsgFreeSpace});
  EXPECT_EQ(Value("Client", "HOST"), "<missing>");

  // OnOk reads the probe from the state at each click, so swapping it while the dialog is open
  // affects the next OK.
  SetFreeSpaceProbe([](const std::string&, uint64_t* bytes) {
    *bytes = kMinFreeBytes;
    return true;
  });
  // "010" is stored as 10 in HOST.
  view_.texts[kCnfIdAddress0] = "010";
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.modal_result, 1);
  EXPECT_EQ(Value("Client", "HOST"), "10.0.0.7");
  EXPECT_EQ(Value("Common", "SRVPORT"), "4100");
  EXPECT_EQ(Value("Client", "PRV_PATH"), "/p/");
  EXPECT_EQ(Value("Client", "TMP_PATH"), "/t/");
}

TEST_F(DialogProcTest, TextWithoutAShiftJisFormIsNotStored) {
  Send(&view_, kCnfInitDialog, 0, kCnfClient);
  FillClient(&view_);
  // Only the temporary folder is unheld. That alone refuses OK with kMsgSettingsFile and leaves
  // the hive as it was.
  view_.unheld.insert(kCnfIdTempFolder);
  const std::string before = testutil::ReadFile(Hive());
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.messages, std::vector<int>{kMsgSettingsFile});
  EXPECT_EQ(view_.modal_result, -99);
  EXPECT_EQ(testutil::ReadFile(Hive()), before);
}

TEST_F(DialogProcTest, CancelWritesNothing) {
  Send(&view_, kCnfInitDialog, 0, kCnfServer);
  const std::string before = testutil::ReadFile(Hive());
  view_.texts[kCnfIdPort] = "4100";
  // Cancel closes with 0 even after an edit has changed.
  Command(&view_, kCnfIdCancel);
  EXPECT_EQ(view_.modal_result, 0);
  EXPECT_EQ(testutil::ReadFile(Hive()), before);
}

TEST_F(DialogProcTest, ModelessDialogsEndTheCallersLoop) {
  for (int id : {kCnfIdOk, kCnfIdCancel}) {
    SCOPED_TRACE(id);
    int open = 1;
    SetModal(false);
    SetOpenFlag(&open);
    FakeView v;
    Send(&v, kCnfInitDialog, 0, kCnfServer);
    v.texts[kCnfIdPublicFolder] = "/srv/";
    // The loaded defaults and "/srv/" make OK valid, so both buttons close by destroying the
    // window. The open flag stays 1 until the window sends kCnfDestroy.
    Command(&v, id);
    EXPECT_TRUE(v.destroyed);
    EXPECT_EQ(v.modal_result, -99);
    EXPECT_EQ(open, 1);
    Send(&v, kCnfDestroy);  // what the window does as it goes
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(v.quit);
  }
  // A modal dialog going away leaves the loop alone.
  SetModal(true);
  FakeView modal;
  Send(&modal, kCnfInitDialog, 0, kCnfServer);
  Send(&modal, kCnfDestroy);
  EXPECT_FALSE(modal.quit);
}

TEST_F(DialogProcTest, HelpContexts) {
  Send(&view_, kCnfInitDialog, 0, kCnfServer);
  Command(&view_, kCnfIdHelp);
  Send(&view_, kCnfDestroy);
  FakeView client;
  Send(&client, kCnfInitDialog, 0, kCnfClient);
  Command(&client, kCnfIdHelp);
  Send(&client, kCnfDestroy);
  EXPECT_EQ(view_.help, std::vector<int>{kHelpServer});
  EXPECT_EQ(client.help, std::vector<int>{kHelpClient});
  EXPECT_EQ(kHelpServer, 6);
  EXPECT_EQ(kHelpClient, 7);
}

TEST_F(DialogProcTest, BrowseButtonsFollowTheFolderEdits) {
  Send(&view_, kCnfInitDialog, 0, kCnfClient);
  // Focus into the private folder enables its button.
  Command(&view_, kCnfIdPrivateFolder, kCnfEditSetFocus);
  EXPECT_TRUE(view_.enabled[kCnfIdBrowse]);
  // Leaving it for the temporary folder disables it again.
  view_.focused = kCnfIdTempFolder;
  Command(&view_, kCnfIdPrivateFolder, kCnfEditKillFocus);
  Command(&view_, kCnfIdTempFolder, kCnfEditSetFocus);
  EXPECT_FALSE(view_.enabled[kCnfIdBrowse]);
  EXPECT_TRUE(view_.enabled[kCnfIdBrowseTemp]);
  // The other folder's button does nothing now.
  Command(&view_, kCnfIdBrowse);
  EXPECT_TRUE(view_.picked_from.empty());
  // Leaving for its own button keeps it; the click opens the picker and
  // brings the focus back to the edit.
  view_.texts[kCnfIdTempFolder] = "/old/";
  // Focus moving to the edit's own button keeps the button enabled and the edit remembered.
  view_.focused = kCnfIdBrowseTemp;
  Command(&view_, kCnfIdTempFolder, kCnfEditKillFocus);
  EXPECT_TRUE(view_.enabled[kCnfIdBrowseTemp]);
  view_.picker_answer = "/picked/";
  Command(&view_, kCnfIdBrowseTemp);
  EXPECT_EQ(view_.picked_from, std::vector<std::string>{"/old/"});
  EXPECT_EQ(view_.texts[kCnfIdTempFolder], "/picked/");
  EXPECT_EQ(view_.focused, kCnfIdTempFolder);
  // The button losing the focus is disabled.
  Command(&view_, kCnfIdBrowseTemp, kCnfButtonKillFocus);
  EXPECT_FALSE(view_.enabled[kCnfIdBrowseTemp]);
  // A cancelled picker changes nothing.
  Command(&view_, kCnfIdTempFolder, kCnfEditSetFocus);
  view_.picker_answer.clear();
  Command(&view_, kCnfIdBrowseTemp);
  EXPECT_EQ(view_.texts[kCnfIdTempFolder], "/picked/");
}

// A server without a public folder: the browse button serves the public
// folder's edit from the start, and the picker opens at the installation
// folder. Once a folder is stored the buttons follow the edits again.
TEST_F(DialogProcTest, NewServerBrowsesFromTheInstallationFolder) {
  // This hive holds the installation folder from which the picker starts.
  testutil::WriteFile(registry_ + "HKEY_LOCAL_MACHINE.reg",
                      "VANDRO REGISTRY 1\n[Software\\Tavik\\Vandro SE Server\\1.0.0.0]\n"
                      "\"AppPath\"=\"/srv/vandro/\"\n");
  Send(&view_, kCnfInitDialog, 0, kCnfServer);
  EXPECT_TRUE(view_.enabled[kCnfIdBrowse]);
  view_.picker_answer = "/srv/vandro/pub/";
  Command(&view_, kCnfIdBrowse);
  EXPECT_EQ(view_.picked_from, std::vector<std::string>{"/srv/vandro/"});
  EXPECT_EQ(view_.texts[kCnfIdPublicFolder], "/srv/vandro/pub/");
  // Only the port is set; the level keeps its loaded default, so OK saves.
  view_.texts[kCnfIdPort] = "4000";
  Command(&view_, kCnfIdOk);
  EXPECT_EQ(view_.modal_result, 1);
  EXPECT_EQ(Value("Server", "PUB_PATH"), "/srv/vandro/pub/");
  Send(&view_, kCnfDestroy);

  FakeView again;
  Send(&again, kCnfInitDialog, 0, kCnfServer);
  // PUB_PATH is now stored, so a new server dialog starts with its button disabled.
  EXPECT_FALSE(again.enabled.at(kCnfIdBrowse));
  Send(&again, kCnfDestroy);
}

TEST_F(DialogProcTest, OtherMessages) {
  FakeView v;
  // The colour message answers 1 only for the address frame's id; an unknown message answers 0.
  EXPECT_EQ(Send(&v, kCnfCtlColorStatic, kCnfIdAddressFrame), 1);
  EXPECT_EQ(Send(&v, kCnfCtlColorStatic, kCnfIdPort), 0);
  EXPECT_EQ(Send(&v, 0x0200), 0);
  EXPECT_EQ(DCnfProc(nullptr, kCnfInitDialog, 0, kCnfServer), 0);
  // A handle that is no dialog's is not taken for one.
  int not_a_dialog = 0;
  EXPECT_EQ(DCnfProc(&not_a_dialog, kCnfInitDialog, 0, kCnfServer), 0);
  EXPECT_EQ(DCnfProc(&not_a_dialog, kCnfCtlColorStatic, kCnfIdAddressFrame, 0), 0);
  // Commands without an open dialog do nothing.
  EXPECT_EQ(Command(&v, kCnfIdOk), 0);
  EXPECT_EQ(v.modal_result, -99);
}

}  // namespace
}  // namespace cnf
