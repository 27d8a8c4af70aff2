/*
 * Tests ServerControl against the harness's recording view: when the pane is emptied and how its
 * line count behaves, exit from the stopped state, and the icon each start or stop shows whatever
 * comes of it.
 */
#include "server/shell/server_control.h"

#include <gtest/gtest.h>

#include "server/core/event_log.h"
#include "tests/util/server_harness.h"

namespace {

TEST(ServerControlTest, PaneIsEmptiedBeforeLine256AndClearKeepsTheCount) {
  testutil::ServerHarness h;
  auto& view = h.view();
  for (int tick = 0; tick < 3; ++tick) {
    for (int i = 0; i < 100; ++i) EventLine("line");
    h.control().MovePendingLines();
  }
  EXPECT_EQ(view.Lines().size(), 300u);
  EXPECT_EQ(view.empties, 1) << "the 256th line empties the pane first";
  EXPECT_EQ(h.control().pane_line_counter(), 45);
  h.control().Clear();
  EXPECT_EQ(view.empties, 2);
  EXPECT_EQ(h.control().pane_line_counter(), 45) << "clearing does not reset the count";
  h.control().MovePendingLines();
  EXPECT_NE(view.Lines().back().find(">>> サーバーログクリアイベント　受付け"), std::string::npos);
}

TEST(ServerControlTest, ExitInStoppedStateDestroysTheConsole) {
  testutil::ServerHarness h;
  EXPECT_TRUE(h.control().Exit());
  EXPECT_TRUE(h.view().destroyed);
  EXPECT_TRUE(h.PaneHas(">>> サーバープロセス終了イベント　受付け"));
}

TEST(ServerControlTest, StartAndStopSwitchTheIconWhateverComesOfThem) {
  testutil::ServerHarness h;
  using I = ConsoleIcon;
  // Stop sets the stopped icon before learning that nothing runs, and Start sets the running one
  // before refusing.
  h.control().Stop();  // refused: not started
  ASSERT_TRUE(h.StartAndWait());
  h.control().Start();  // refused: already running
  EXPECT_EQ(h.view().icons, (std::vector<I>{I::kStopped, I::kRunning, I::kRunning}));
  ASSERT_TRUE(h.StopAndWait());
  EXPECT_EQ(h.view().icons.back(), I::kStopped);
  EXPECT_TRUE(h.PaneHas("    サーバーは既に起動されています(もしくは遷移中)"));
}

}  // namespace
