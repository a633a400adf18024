// An adapter pulled and plugged back, as the real program meets it: the simulator behind the program's
// pseudo-terminal is killed, in the middle of a poll or while the line is quiet, and a new one comes up on
// the same path. The program says so once, rests without spinning, and polls the new one by itself, with
// the notice still on the screen and nobody having pressed anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/e2e/OperatorSession.h"

using namespace std::chrono_literals;

namespace {

// A new simulator on the same path (a new terminal behind it, as a replugged adapter gets a new device);
// the old trace is kept apart so that what follows is the new terminal's alone.
void PlugInAnew(TOperatorSession& session) {
  std::filesystem::rename(session.TracePath(), session.Dir + "/trace-before.jsonl");
  session.Sim = std::make_unique<TChildProcess>(Simulator(session.Dir));
  ASSERT_TRUE(SimulatorUp(*session.Sim, session.Dir + "/tty"));
}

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
  ASSERT_TRUE(session.RescanUntilReading(ReadTrace(session.TracePath()).size()));
  PullSimulator(*session.Sim, session.Dir + "/tty");
  const TXSession::TWindow notice = session.ExpectToldOnce();
  ASSERT_NE(notice, 0u);
  session.Screen->Screenshot(session.Dir + "/told.png");

  ASSERT_NO_FATAL_FAILURE(PlugInAnew(session));
  session.ExpectPolledAgain(0, notice);
}

TEST_F(ReplugEndToEnd, AClickAfterALossWhileTheLineWasQuietSaysNothingMoreAndTheReturnIsPolled) {
  TOperatorSession& session = *started;
  PullSimulator(*session.Sim, session.Dir + "/tty");
  const TXSession::TWindow notice = session.ExpectToldOnce();
  ASSERT_NE(notice, 0u);
  // The notice stands over the main window; moved aside, as an operator would, it leaves the panels free.
  session.Screen->Run("xdotool", {"windowmove", "--sync", std::to_string(notice), "800", "500"});
  session.Screen->Click(session.MainWindow, FirstIndicatorX, session.MenuHeight + FirstIndicatorY);
  EXPECT_FALSE(WaitUntil([&] { return session.MessageBoxes().size() > 1; }, 3s))
      << "a second box for the loss";

  ASSERT_NO_FATAL_FAILURE(PlugInAnew(session));
  session.ExpectPolledAgain(0, notice);
}

}  // namespace
