// The fast bus mode on the real programs: orvel-control --fast-bus on a display of its own against
// orvel-unitsim, watched through the simulator's wire trace. Real time on a shared machine: the checks
// are what a busy machine cannot break (a request never follows a reply by less than the guard gap; back
// on the units' own timing, requests stay far apart), and that the mode is in force at all (some request
// comes sooner than the pacing wait would allow).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "link/BusTiming.h"
#include "tests/support/FaultTrials.h"
#include "tests/support/OperatorRig.h"

namespace {

std::vector<TTracedFrame> Frames(TOperatorRig& rig) {
  std::vector<TTracedFrame> frames = rig.Trace();
  std::erase_if(frames, [](const TTracedFrame& f) { return f.Kind != "frame"; });
  return frames;
}

// Half the units' own wait after a request: the trace stamps a request when the simulator reads it from
// its terminal, later than the program wrote it when the machine is busy, so a gap can show shorter than
// it was. Fast mode's gaps, some 10 ms, are well below.
int64_t Paced(const TTracedFrame& request) { return (request.Command == 9 ? 250'000 : 60'000) / 2; }

// Every request that follows a reply begins at least the guard gap after the reply's end; returns the
// shortest time from one request's start to the next's.
int64_t ExpectGuardGapsAfterReplies(const std::vector<TTracedFrame>& frames) {
  int64_t shortest = INT64_MAX;
  const TTracedFrame* lastRequest = nullptr;
  const TTracedFrame* lastReply = nullptr;
  for (const auto& f : frames) {
    if (!f.FromHost) {
      lastReply = &f;
      continue;
    }
    if (lastReply) {
      EXPECT_GE(f.StartUs - lastReply->EndUs, GuardGapUs) << f.Line;
    }
    if (lastRequest) shortest = std::min(shortest, f.StartUs - lastRequest->StartUs);
    lastRequest = &f;
    lastReply = nullptr;
  }
  return shortest;
}

// The simulator with `simulator` as its options, and the program in fast mode after its first poll;
// returns what went wrong, or nothing.
std::string StartFast(TOperatorRig& rig, const std::vector<std::string>& simulator) {
  rig.StartSimulator(simulator);
  rig.WritePortFile(rig.Tty());
  rig.ProgramArguments = {FastBusOption};
  return StartProgramAndPoll(rig);
}

TEST(FastBusEndToEnd, APollAndAClickArePacedByTheRepliesAndNeverCloserThanTheGuardGap) {
  TOperatorRig rig;
  ASSERT_EQ(StartFast(rig, {"--units", "3,7", "--delay", "2", "--jitter", "1"}), "");
  EXPECT_EQ(rig.BoxesAnswered(), 0);

  size_t requests = 0, replies = 0;
  for (const auto& f : Frames(rig)) ++(f.FromHost ? requests : replies);
  EXPECT_EQ(requests, 16u + 2 * 24u);
  EXPECT_EQ(replies, 2u + 2 * 24u);

  // Colour bars K1 of unit 3: select, select and read, select and write, each answered.
  const size_t before = Frames(rig).size();
  rig.ClickIndicator(1, 1);
  ASSERT_TRUE(WaitUntil([&] { return Frames(rig).size() >= before + 10; }, TMilliseconds(10'000)));
  std::this_thread::sleep_for(TMilliseconds(300));  // nothing more follows
  const auto frames = Frames(rig);
  ASSERT_EQ(frames.size(), before + 10);
  const std::vector<int> commands = {0, 0, 6, 0, 4};
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_TRUE(frames[before + 2 * i].FromHost);
    EXPECT_EQ(frames[before + 2 * i].Command, commands[i]);
    EXPECT_EQ(frames[before + 2 * i].Address, 3);
  }
  EXPECT_LT(ExpectGuardGapsAfterReplies(frames), 60'000) << "no request came sooner than the pacing wait";
  EXPECT_TRUE(rig.MessageBoxes().empty());
}

// A slow unit ignores a request that begins within 30 ms of the end of its last reply: in fast mode its
// read follows the select's reply by a few milliseconds, and goes unanswered. From that miss on, the
// program is back on the units' own timing (which leaves the unit some 50 ms) and paces every later
// request in full. (On a machine so slow that the program took 30 ms to follow a reply, nothing is missed
// and every request is answered: that holds too.)
TEST(FastBusEndToEnd, ASlowUnitPutsTheProgramBackOnTheUnitsOwnTimingForTheRestOfTheRun) {
  TOperatorRig rig;
  ASSERT_EQ(StartFast(rig, {"--units", "3", "--delay", "2", "--slow", "3:30"}), "");

  const auto frames = Frames(rig);
  std::vector<TTracedFrame> requests;
  size_t missed = SIZE_MAX;  // the first request to unit 3 that had no reply
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].FromHost) continue;
    const bool answered = i + 1 < frames.size() && !frames[i + 1].FromHost;
    if (!answered && frames[i].Address == 3 && missed == SIZE_MAX) missed = requests.size();
    requests.push_back(frames[i]);
  }
  ASSERT_EQ(requests.size(), 16u + 24u);
  for (size_t i = missed == SIZE_MAX ? requests.size() : missed + 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].StartUs - requests[i - 1].StartUs, Paced(requests[i - 1])) << i << ": " << requests[i].Line;
  if (missed == SIZE_MAX) {
    EXPECT_EQ(frames.size() - requests.size(), 1u + 24u) << "every request to 3 answered";
  }
}

}  // namespace
