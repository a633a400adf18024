// The driver behaviour that the terminal, network and simulated backends share (the stream device), on
// the simulated line in virtual time: under the real port and event thread, and call by call.
#include <gtest/gtest.h>

#include "tests/serial/SerialTestSupport.h"
#include "tests/support/VirtualRig.h"
#include "tests/unitsim/UnitSimTestSupport.h"

namespace {

using namespace ComApi;

struct StreamDevice : ::testing::Test {
  TVirtualRig rig;
  TComPort port{&rig.Platform};

  void SetUp() override {
    rig.AddUnit(3);
    LoadMainWindowSettings(port);
  }
  void Send(const std::vector<uint8_t>& frame) {
    for (uint8_t byte : frame) ASSERT_EQ(port.Write(&byte, 1), 1);
  }
};

// The clock waits for the event thread at every byte: each comes as a batch of its own, at its own time.
TEST_F(StreamDevice, EveryByteReachesTheHandlerAtItsOwnTimeAndTheEventCharacterFlagsIt) {
  std::vector<std::string> fired;
  std::vector<int64_t> times;
  std::vector<uint8_t> received;
  port.OnRxChar = [&](TCustomComPort* sender, int32_t count) {
    fired.push_back("RxChar " + std::to_string(count));
    times.push_back(rig.Tk.NowUs());
    for (uint8_t byte = 0; count-- > 0; received.push_back(byte)) sender->Read(&byte, 1);
  };
  port.OnRxFlag = [&](TCustomComPort*) { fired.push_back("RxFlag"); };
  port.OnTxEmpty = [&](TCustomComPort*) { fired.push_back("TxEmpty " + std::to_string(rig.Tk.NowUs())); };
  port.Open();
  Send(Identify(3));
  rig.Tk.RunFor(20'000);
  port.Close();

  EXPECT_EQ(received, Identify(3));
  ASSERT_EQ(times.size(), 11u);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(times[k], ByteEndUs(3865, k)) << k;
  std::vector<std::string> expected{"TxEmpty 2865"};
  for (uint8_t byte : received) {
    expected.push_back("RxChar 1");
    if (byte == 0) expected.push_back("RxFlag");  // the event character
  }
  EXPECT_EQ(fired, expected);
}

TEST_F(StreamDevice, AnInputQueueOverflowDropsTheRestAndReportsIt) {
  TComErrors errors;
  port.SetEvents(MakeEvents({evRxChar, evError}));
  port.Buffer().SetInputSize(16);
  port.OnRxChar = nullptr;  // nobody reads
  port.OnError = [&](TCustomComPort*, TComErrors e) { errors = e; };
  port.Open();
  Send(Read(3, 40));
  rig.Tk.RunFor(100'000);
  EXPECT_EQ(errors.Bits, 0x40);  // input queue overflow
  EXPECT_EQ(port.PendingInputCount(), 16);
  EXPECT_TRUE(port.LineErrors().Empty());  // reported once
  port.Close();
}

TEST_F(StreamDevice, OneEventWaitAtATimeAndEventsWaitForItUntilANewMask) {
  auto device = rig.Platform.CreateFile("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED);
  ASSERT_TRUE(device);
  auto stop = rig.Platform.CreateEvent(true, false), other = rig.Platform.CreateEvent(true, false);
  auto first = device->CreateAsyncRecord(), second = device->CreateAsyncRecord();
  uint32_t mask = 0xFFFF, secondMask = 0, n = 0;
  EXPECT_FALSE(device->WaitCommEvent(mask, *first));  // no mask, nothing to wait for
  EXPECT_NE(rig.Platform.GetLastError(), ERROR_IO_PENDING);

  ASSERT_TRUE(device->SetCommMask(EV_RXCHAR));
  EXPECT_FALSE(device->WaitCommEvent(mask, *first));
  EXPECT_EQ(rig.Platform.GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(device->GetOverlappedResult(*first, n));
  // As the Windows driver: a second wait while one is in progress is refused.
  EXPECT_FALSE(device->WaitCommEvent(secondMask, *second));
  EXPECT_NE(rig.Platform.GetLastError(), ERROR_IO_PENDING);
  // A new mask ends the wait in progress at once, with no events.
  ASSERT_TRUE(device->SetCommMask(EV_RXCHAR | EV_TXEMPTY));
  EXPECT_TRUE(device->GetOverlappedResult(*first, n));
  EXPECT_EQ(mask, 0u);

  // The request leaves with no wait in progress: the next wait reports it at once.
  const auto request = Identify(3);
  ASSERT_TRUE(device->WriteFile(request.data(), uint32_t(request.size()), *second));
  rig.Bus.RunDue(2865);
  EXPECT_TRUE(device->WaitCommEvent(mask, *first));
  EXPECT_EQ(mask, EV_TXEMPTY);
  // A byte and the stop at the same moment: the stop wins, and the byte stays for the next look.
  EXPECT_FALSE(device->WaitCommEvent(mask, *first));
  rig.Bus.RunDue(ByteEndUs(3865, 0));
  stop->Set();
  EXPECT_EQ(device->WaitForStopOrRecord(*stop, *first), WAIT_OBJECT_0);
  EXPECT_EQ(device->WaitForStopOrRecord(*other, *first), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(mask, EV_RXCHAR);

  // A read takes what there is: on the virtual clock nothing can come while its caller waits.
  uint8_t buffer[11];
  ASSERT_TRUE(device->ReadFile(buffer, 5, *second));
  ASSERT_TRUE(device->GetOverlappedResult(*second, n));
  EXPECT_EQ(n, 1u);
  // Events outside a new mask leave nothing behind.
  rig.Bus.RunDue(ByteEndUs(3865, 1));
  ASSERT_TRUE(device->SetCommMask(EV_BREAK));
  rig.Bus.RunDue(40'000);
  EXPECT_FALSE(device->WaitCommEvent(mask, *first));
  EXPECT_EQ(rig.Platform.GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(device->SetCommMask(0));
  EXPECT_TRUE(device->CloseHandle());
}

}  // namespace
