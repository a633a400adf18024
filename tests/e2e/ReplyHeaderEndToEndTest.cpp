// Units that write the header of their replies their own way, as the protocol leaves them free to: the
// real program on an X screen finds them, reads them and switches a register with a click, over the same
// requests as ever.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/Frame.h"
#include "tests/e2e/OperatorSession.h"
#include "unitsim/SimTrace.h"
#include "unitsim/SimUnit.h"

namespace {

// The simulator's --reply-header.
class ReplyHeaderEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!TXSession::Installed()) GTEST_SKIP() << "Xvfb or xdotool is missing: scripts/setup.sh installs them";
  }
};

TEST_P(ReplyHeaderEndToEnd, ThePollBuildsThePanelsAndAClickSwitchesTheRegister) {
  const std::vector<uint8_t> header =
      GetParam() == "fixed"
          ? std::vector<uint8_t>(std::begin(FixedReplyHeader), std::end(FixedReplyHeader))
          : std::vector<uint8_t>{0xE2, 0xE4, 0x05, 0xFF};  // swapped: then the unit's address
  std::vector<TTracedFrame> frames;
  ASSERT_NO_FATAL_FAILURE(RunPollAndSwitch("local", frames, {"--reply-header", GetParam()}));

  std::vector<std::string> requests;
  for (auto& f : frames) {
    if (f.FromHost) {
      requests.push_back(HexBytes(f.Bytes));
      continue;
    }
    // The units did write their own header, so the program had nothing else to go by.
    ASSERT_GE(f.Bytes.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), f.Bytes.begin())) << HexBytes(f.Bytes);
  }
  // The poll found both units (it read them), and the click read unit 3's K1 colour bars and wrote the
  // switched bit back.
  const std::vector<std::string> poll = PollRequestsForUnits3And7();
  ASSERT_GT(requests.size(), poll.size());
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + poll.size()), poll);
  ASSERT_GE(frames.size(), 8u);
  const auto end = frames.end();
  const TTracedFrame &read = end[-6], &value = end[-5], &write = end[-2];
  EXPECT_EQ(HexBytes(read.Bytes), HexBytes(BuildFrame(3, cmdRead, {1})));
  EXPECT_EQ(HexBytes(end[-4].Bytes), HexBytes(BuildFrame(3, cmdSelect, {0x4E, 0, 0, 0})));
  ASSERT_GT(value.Bytes.size(), size_t(FrameDataOffset));
  const uint8_t switched = (value.Bytes[FrameDataOffset] & 3) ^ 1;
  EXPECT_EQ(HexBytes(write.Bytes), HexBytes(BuildFrame(3, cmdWrite, {switched})));
}

INSTANTIATE_TEST_SUITE_P(Units, ReplyHeaderEndToEnd, ::testing::Values("swapped", "fixed"),
                         [](const auto& info) { return info.param; });

}  // namespace
