// The real program reaching the units through the real serial device server: orvel-control on an X
// screen of the test's own, driven with a real pointer and keyboard, against Debian's ser2net serving
// orvel-unitsim's pseudo-terminal over RFC 2217 or raw TCP on a loopback port.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "link/Frame.h"
#include "tests/e2e/OperatorSession.h"
#include "unitsim/SimTrace.h"

using namespace std::chrono_literals;

namespace {

class NetEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!TSer2net::Installed() || !TXSession::Installed())
      GTEST_SKIP() << "ser2net, Xvfb or xdotool is missing: scripts/setup.sh installs them";
  }
};

TEST_P(NetEndToEnd, PollAndSwitchCarryExactlyTheFramesOfALocalSession) {
  std::vector<TTracedFrame> local, remote;
  ASSERT_NO_FATAL_FAILURE(RunPollAndSwitch("local", local));
  ASSERT_NO_FATAL_FAILURE(RunPollAndSwitch(GetParam(), remote));

  // The poll's requests, then the switch of unit 3's register, ending in its write.
  std::vector<std::vector<uint8_t>> requests;
  for (auto& f : remote) {
    EXPECT_TRUE(WellFormed(f));
    if (f.FromHost) requests.push_back(f.Bytes);
  }
  const std::vector<std::string> expected = PollRequestsForUnits3And7();
  ASSERT_GT(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(HexBytes(requests[i]), expected[i]);
  for (size_t i = expected.size(); i < requests.size(); ++i) EXPECT_EQ(requests[i][3], 3);
  EXPECT_EQ(requests.back()[6], cmdWrite);
  // Byte for byte what the same session sends and gets on a local terminal, in the same order.
  EXPECT_EQ(Wire(remote), Wire(local));
}

INSTANTIATE_TEST_SUITE_P(Servers, NetEndToEnd, ::testing::Values("rfc2217", "tcp"),
                         [](const auto& info) { return info.param; });

// As a pulled adapter: the server ends in the middle of a poll, the operator is told once, and when the
// server is back on the same port the program connects again and polls by itself.
TEST(NetEndToEndLoss, AServerStoppedMidPollIsToldOnceAndPolledAgainByItselfWhenItReturns) {
  if (!TSer2net::Installed() || !TXSession::Installed())
    GTEST_SKIP() << "ser2net, Xvfb or xdotool is missing: scripts/setup.sh installs them";
  std::unique_ptr<TOperatorSession> started;
  ASSERT_NO_FATAL_FAILURE(StartSessionWithUnits("rfc2217", started));
  ASSERT_TRUE(started) << "no session's first poll found the units";
  TOperatorSession& session = *started;
  ASSERT_TRUE(session.RescanUntilReading(session.Rig.Trace().size()));
  session.Rig.Server().Stop();
  const TXSession::TWindow notice = session.ExpectToldOnce();
  ASSERT_NE(notice, 0u);
  session.Rig.X().Screenshot(session.Rig.Dir() + "/told.png");

  const size_t traced = session.Rig.Trace().size();
  ASSERT_TRUE(session.Rig.Server().Start()) << session.Rig.Server().Output();
  session.ExpectPolledAgain(traced, notice);
}

}  // namespace
