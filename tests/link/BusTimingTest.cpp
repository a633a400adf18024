// The fast bus mode in virtual time: waits that end a guard gap after their whole reply, the learnt probe
// time-out, and the fall-back to the units' own timing when a unit does not keep up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/BusTiming.h"
#include "link/Frame.h"
#include "tests/link/LinkTestRig.h"

namespace {

// Each request's start, from the first request's.
std::vector<int64_t> StartsFromFirst(const std::vector<TWireFrame>& requests) {
  std::vector<int64_t> out;
  for (const auto& r : requests) out.push_back(r.StartUs - requests.front().StartUs);
  return out;
}

TEST(FastBus, AWaitEndsAGuardGapAfterItsWholeReplyAndNeverBefore) {
  TWatchedLinkRig rig;
  auto& unit = rig.AddUnit(1);
  unit.ReplyDelayUs = 2000;
  unit.SetRegister(0x4C, 0x02);
  // The first reply pauses for 20 ms after its status byte: the wait holds until the reply is whole.
  unit.AddFault(TSimFault::Split(8, 20'000).Times(1));
  SetFastBus(true);
  rig.Exchange([] {
    SetUpRegisterExchange(1, 0x4C, 1);
    ReadRegister();
    ReadRegister();
    LinkState.RegisterMode = false;
  });
  const auto requests = rig.Bus.Requests();
  const auto replies = rig.Bus.Replies();
  ASSERT_EQ(requests.size(), 4u);
  ASSERT_EQ(replies.size(), 4u);
  for (size_t i = 0; i + 1 < requests.size(); ++i) {
    const int64_t gap = requests[i + 1].StartUs - replies[i].EndUs;
    EXPECT_GE(gap, GuardGapUs) << i;
    EXPECT_LE(gap, GuardGapUs + 1000) << i;
  }
  EXPECT_EQ(LinkState.CurrentValue, 0x02);
  EXPECT_TRUE(LinkState.ReadAnswered);
  EXPECT_TRUE(FastBusActive());
  EXPECT_TRUE(rig.MessageTexts().empty());
}

// The units' own timing, also in fast mode, for a unit that has never answered: 60 ms between the
// requests and one time-out 250 ms after the first.
TEST(FastBus, RequestsToAUnitThatNeverAnsweredKeepTheFullWaitsAndTheirTimeOut) {
  TWatchedLinkRig rig;
  rig.AddUnit(1);
  SetFastBus(true);
  rig.Exchange([] {
    LinkState.Address = 2;
    RunCommand(cmdIdentify);
    RunCommand(cmdIdentify);
  });
  EXPECT_EQ(StartsFromFirst(rig.Bus.Requests()), (std::vector<int64_t>{0, 60'000}));
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Text, TextNotConnected);
  EXPECT_EQ(rig.Tk.Messages()[0].TimeUs - rig.Bus.Requests()[0].StartUs, 250'000);
  EXPECT_TRUE(FastBusActive());
}

TEST(FastBus, AProbeOfAnAbsentAddressGivesUpAfterFourTimesTheSlowestLatencyAndNotBelowTheFloor) {
  TWatchedLinkRig rig;
  rig.AddUnit(1).ReplyDelayUs = 2000;
  rig.AddUnit(3).ReplyDelayUs = 15'000;
  SetFastBus(true);
  std::vector<bool> timedOut;
  int64_t learnt = 0, lastProbeEndUs = 0;
  rig.Exchange([&] {
    LinkState.Scanning = true;
    for (uint8_t a : {2, 1, 2, 3, 2}) {
      if (a == 2 && SlowestReplyLatencyUs() >= 0) learnt = FastProbeTimeoutUs();
      ProbeDevice(a);
      timedOut.push_back(LinkState.ReplyTimedOut);
    }
    SetFastBus(false);
    ProbeDevice(2);
    lastProbeEndUs = rig.Tk.NowUs();
    LinkState.Scanning = false;
  });
  const auto starts = StartsFromFirst(rig.Bus.Requests());
  ASSERT_EQ(starts.size(), 6u);
  // Nothing to go on yet: the full 250 ms.
  EXPECT_EQ(starts[1], 250'000);
  // Unit 1's latency is the request's 3.1 ms on the line, its 2 ms and a byte: the floor holds.
  EXPECT_EQ(starts[3] - starts[2], ProbeTimeoutFloorUs);
  // Unit 3 answers some 18 ms after its request ends: four times that.
  EXPECT_EQ(learnt, ProbeLatencyFactor * SlowestReplyLatencyUs());
  EXPECT_GT(learnt, ProbeTimeoutFloorUs);
  EXPECT_NEAR(double(starts[5] - starts[4]), double(learnt), 1000);
  EXPECT_EQ(timedOut, (std::vector<bool>{true, false, true, false, true}));
  // Back on the units' own timing the probe waits in full again.
  EXPECT_EQ(lastProbeEndUs - rig.Bus.Requests()[5].StartUs, 250'000);
  EXPECT_TRUE(rig.MessageTexts().empty());
}

// A slow unit ignores a request that follows its reply too closely. It answered before, so the missed
// reply puts the link back on the units' own timing for good: the operator is told once, nothing is sent
// again, and the next reads, paced in full, are answered.
TEST(FastBus, AUnitThatAnsweredAndThenMissesAReplyPutsTheLinkBackOnItsOwnTimingAndSaysSoOnce) {
  TWatchedLinkRig rig;
  auto& unit = rig.AddUnit(1);
  unit.ReplyDelayUs = 2000;
  unit.SlowGapUs = 10'000;
  unit.SetRegister(0x4C, 0x03);
  SetFastBus(true);
  std::vector<bool> answered;
  rig.Exchange([&] {
    for (int i = 0; i < 3; ++i) {
      SetUpRegisterExchange(1, 0x4C, 1);
      ReadRegister();
      answered.push_back(LinkState.ReadAnswered);
    }
    LinkState.RegisterMode = false;
  });
  EXPECT_EQ(answered, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(LinkState.CurrentValue, 0x03);
  const auto starts = StartsFromFirst(rig.Bus.Requests());
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_LT(starts[1], 15'000);  // the select's reply, whole, and the guard gap
  for (size_t i = 2; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 60'000) << i;
  EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{std::string(CaptionInformation) + ": " + TextFastBusDropped});
  EXPECT_FALSE(FastBusActive());
  EXPECT_TRUE(FastBusChosen());

  // The operator choosing it again arms it again.
  SetFastBus(true);
  EXPECT_TRUE(FastBusActive());
}

}  // namespace
