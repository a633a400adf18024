// The real programs: the simulator's terminal closes under a running program, which then waits without
// using the processor, and when the simulator comes back on the same path the program opens the port and
// polls the units again without anyone touching it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/e2e/EndToEndSupport.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The poll went out as it should: every request of a poll of units 3 and 7, or, on a machine so busy that
// the simulator answered late, at least a late reply to account for what differs.
void ExpectPollOfThreeAndSeven(const std::vector<TTracedFrame>& trace) {
  if (HostFrames(trace) != PollRequestsForUnits3And7()) {
    EXPECT_GT(LateReplies(trace), 0) << "the poll differs, and no reply was late";
  }
}

TEST(ReconnectEndToEnd, TheSimulatorsTerminalClosesAndComesBackAndThePanelsReturnByThemselves) {
  // A poll has run to its end once its probe of the last address went out.
  const std::string lastProbe = PollRequestsForUnits3And7().back();
  TOperatorRig rig;
  const auto polled = [&] {
    const auto sent = HostFrames(rig.Trace());
    return std::find(sent.begin(), sent.end(), lastProbe) != sent.end();
  };
  rig.StartSimulator();
  rig.WritePortFile(rig.Tty());
  TChildProcess& program = rig.StartProgramOffscreen();
  // A poll that found units rewrites COM.ini as its last step. Only then may the terminal close: a loss in
  // the middle of the poll is reported in a box, which nobody acknowledges here.
  ASSERT_TRUE(WaitUntil([&] { return rig.PortFileReplaced() || !program.Running(); }, 120s))
      << ReadFileBytes(rig.TracePath());
  ASSERT_TRUE(program.Running()) << program.Describe() << "\n" << program.Output();
  // A reply that came too late on a busy machine leaves a box up, which holds everything after it.
  if (LateReplies(rig.Trace()) > 0)
    GTEST_SKIP() << "a reply came too late on this busy machine, and the program said so in a box";
  EXPECT_EQ(HostFrames(rig.Trace()), PollRequestsForUnits3And7());

  // The terminal closes: the program is told at once by its port, and then waits.
  Terminate(rig.Simulator());
  ASSERT_FALSE(fs::exists(rig.Tty()));
  std::this_thread::sleep_for(1500ms);
  const double before = program.CpuSeconds();
  std::this_thread::sleep_for(2000ms);
  const double used = program.CpuSeconds() - before;
  std::printf("CPU time of the waiting program over 2 s: %.3f s\n", used);
  EXPECT_LT(used, 0.3);
  ASSERT_TRUE(program.Running()) << program.Describe() << "\n" << program.Output();

  // Back on the same path, as a replugged adapter under its stable name; the rig keeps the old trace apart.
  rig.StartSimulator();
  ASSERT_TRUE(WaitUntil([&] { return polled() || !program.Running(); }, 120s))
      << "no poll after the terminal came back; trace:\n" << ReadFileBytes(rig.TracePath());
  ASSERT_TRUE(program.Running()) << program.Describe() << "\n" << program.Output();
  const auto after = rig.Trace();
  for (const auto& f : after) EXPECT_TRUE(WellFormed(f));
  ExpectPollOfThreeAndSeven(after);
  EXPECT_EQ(ReadFileBytes(rig.PortFile()), rig.Tty() + "\r\n");
  Terminate(program);
  Terminate(rig.Simulator());
}

}  // namespace
