// The queue of operations on the link: one at a time, in order, and a newer operation of a kind standing
// for one of the same kind that still waits; and the queue as the only way an exchange starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/Frame.h"
#include "link/LinkOperations.h"
#include "tests/link/LinkTestRig.h"
#include "toolkit/Toolkit.h"

namespace {

TEST(LinkOperationQueue, ANewerOperationOfAKindReplacesTheOneStillWaitingAndGoesLast) {
  TWatchedLinkRig rig;
  rig.AddUnit(1);
  ResetLinkOperations();
  static const int selection = 0;  // the kind: any address that stays put
  std::vector<std::string> ran;
  auto paced = [&](std::string name) {
    return [&ran, name] {
      ran.push_back(name);
      LinkState.Address = 1;
      RunCommand(cmdIdentify);
    };
  };
  rig.Tk.At(10'000, [&] {
    RunLinkOperation(&selection, paced("node 1"));
    RunLinkOperation(paced("plus"));
    RunLinkOperation(&selection, paced("node 2"));
    RunLinkOperation(&selection, paced("node 3"));
    EXPECT_EQ(QueuedLinkOperations(), 2);
  });
  RunLinkOperation(paced("first"));
  rig.Tk.RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "plus", "node 3"}));
  EXPECT_FALSE(LinkOperationRunning());
}

// An exchange that no operation's own code starts, outside every operation or in a handler run by an
// exchange's wait, stops a test program. The program in the operator's hands refuses it through the error
// guard instead, before anything changes or goes out, and the exchange in progress goes on.
TEST(LinkDoor, AnExchangeNoOperationStartedStopsATestAndIsRefusedInTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TWatchedLinkRig rig;
  rig.AddUnit(1);
  SetUpRegisterExchange(1, 0x4C, 1);
  auto clickDuringTheProbe = [&] {
    rig.Tk.After(10'000, [] { Guarded([] { RunCommand(cmdSelect); }); });
    ProbeDevice(1);
  };
  EXPECT_DEATH(ReadRegister(), "outside RunLinkOperation");
  EXPECT_DEATH(rig.Exchange(clickDuringTheProbe), "inside an exchange's wait");
  EXPECT_TRUE(rig.Bus.Trace().empty());

  SetStrayExchangesFatal(false);
  const TLinkState before = LinkState;
  Guarded(ReadRegister);
  EXPECT_TRUE(LinkFields(LinkState) == LinkFields(before));
  rig.Exchange(clickDuringTheProbe);
  EXPECT_EQ(rig.RequestHex(), std::vector<std::string>{HexBytes(BuildFrame(1, cmdIdentify, {}))});
  EXPECT_FALSE(LinkState.ReplyTimedOut);
  const std::string refused = std::string(ApplicationTitle) + ": " + TextStrayExchange;
  EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>(2, refused));
}

}  // namespace
