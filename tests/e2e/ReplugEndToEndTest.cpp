// An adapter pulled and plugged back, as the real program meets it: the simulator behind the program's
// pseudo-terminal is killed, in the middle of a poll or while the line is quiet, and a new one comes up on
// the same path. The program says so once, rests without spinning, and polls the new one by itself, with
// the notice still on the screen and nobody having pressed anything.
#include <gtest/gtest.h>

#include <memory>

#include "tests/e2e/OperatorSession.h"

using namespace std::chrono_literals;

namespace {

// A new simulator on the same path (a new terminal behind it, as a replugged adapter gets a new device);
// the rig keeps the old trace apart, so that what follows is the new terminal's alone.
void PlugInAnew(TOperatorSession& session) { session.Rig.StartSimulator(); }

class ReplugEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TXSession::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing: scripts/setup.sh installs them";
    ASSERT_NO_FATAL_FAILURE(StartSessionWithUnits("local", started));
    ASSERT_TRUE(started) << "no session's first poll found the units";
  }
  std::unique_ptr<TOperatorSession> started;
};

TEST_F(ReplugEndToEnd, ASimulatorKilledMidPollIsToldOnceAndItsSuccessorIsPolledWithTheNoticeUp) {
  TOperatorSession& session = *started;
  ASSERT_TRUE(session.RescanUntilReading(session.Rig.Trace().size()));
  session.Rig.PullSimulator();
  const TXSession::TWindow notice = session.ExpectToldOnce();
  ASSERT_NE(notice, 0u);
  session.Rig.X().Screenshot(session.Rig.Dir() + "/told.png");

  PlugInAnew(session);
  session.ExpectPolledAgain(0, notice);
}

TEST_F(ReplugEndToEnd, AClickAfterALossWhileTheLineWasQuietSaysNothingMoreAndTheReturnIsPolled) {
  TOperatorSession& session = *started;
  session.Rig.PullSimulator();
  const TXSession::TWindow notice = session.ExpectToldOnce();
  ASSERT_NE(notice, 0u);
  // The notice stands over the main window; moved aside, as an operator would, it leaves the panels free.
  session.Rig.X().Run("xdotool", {"windowmove", "--sync", std::to_string(notice), "800", "500"});
  session.Rig.ClickIndicator(1, 1);
  EXPECT_FALSE(WaitUntil([&] { return session.Rig.MessageBoxes().size() > 1; }, 3s))
      << "a second box for the loss";

  PlugInAnew(session);
  session.ExpectPolledAgain(0, notice);
}

}  // namespace
