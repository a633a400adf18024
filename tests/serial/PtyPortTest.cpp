/*
 * Tests the serial port's event thread against a real pseudo-terminal pair, with delivery through
 * the Qt binding. Each test opens the port on the slave end, writes bytes from the master end with
 * pty.Send, and pumps the event loop with RunUntil until the handler's effects show in counts and
 * received. The fixture installs its counting toolkit in SetUp and clears it in TearDown only
 * after the port and the timer are gone. The cases cover how received bytes are grouped into
 * events, the event character, direct writes and reads, closing during a handover, and a vanished
 * device.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "serial/ComPort.h"
#include "serial/platform/posix/PosixComPlatform.h"
#include "tests/serial/SerialTestSupport.h"
#include "tests/serial/PtyPair.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestEnvironment.h"
#include "toolkit/QtToolkit.h"

namespace {

// The Qt binding, counting the batches the event thread has begun to hand over.
class TCountingQtToolkit : public TQtToolkit {
 public:
  // Atomic because the event thread increments it while the test thread polls it.
  std::atomic<int> Handovers{0};
  void Synchronize(const std::function<void()>& method) override {
    // Counted before forwarding, so a test sees the handover has begun even while the base
    // Synchronize is still blocked waiting for this thread to serve it.
    ++Handovers;
    TQtToolkit::Synchronize(method);
  }
};

// The real event thread on a real pseudo-terminal, delivering through the Qt binding.
struct PtyPort : ::testing::Test {
  static void SetUpTestSuite() { EnsureApplication(); }

  TCountingQtToolkit tk;
  std::unique_ptr<TTimer> tick;
  TPtyPair pty;
  TPosixComPlatform platform;
  std::unique_ptr<TComPort> port;
  std::vector<int32_t> counts;
  std::string received;

  void SetUp() override {
    SetToolkit(&tk);
    tick = KeepLoopWaking(tk);
    // Aborts the test before any port is built; TearDown's reset of an empty port pointer is then
    // harmless.
    ASSERT_TRUE(pty.Valid());
    port = std::make_unique<TComPort>(&platform);
    LoadMainWindowSettings(*port);
    port->SetPort(pty.SlavePath);
    // The main window's handler: read exactly Count bytes, one at a time.
    port->OnRxChar = [this](TCustomComPort* sender, int32_t count) {
      // Each Count is kept so tests can check how the bytes were split into events.
      counts.push_back(count);
      for (int i = 0; i < count; ++i) {
        char c;
        sender->Read(&c, 1);
        received += c;
      }
    };
  }
  void TearDown() override {
    // Torn down in the reverse order of SetUp: port first, then the timer, then the toolkit
    // binding.
    port.reset();
    tick.reset();
    SetToolkit(nullptr);
  }

  // Runs the loop until `done` holds; false after `seconds`.
  bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return RunLoopUntil(tk, done, seconds);
  }
  void RunFor(double seconds) {
    // The predicate turns true only at end, and the limit of seconds + 1 keeps RunUntil from
    // giving up first; its result is not needed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    RunUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
  }
};

// Bytes may come in one event or several, so only the total of the counts is checked.
TEST_F(PtyPort, ReceivedBytesReachOnRxCharWithTheirCount) {
  port->Open();
  ASSERT_TRUE(pty.Send({'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(RunUntil([&] { return received.size() == 5; }));
  EXPECT_EQ(received, "hello");
  int32_t total = 0;
  // Counts of {2, 3} or {5} both sum to 5.
  for (int32_t c : counts) total += c;
  EXPECT_EQ(total, 5);
}

// While the first call (Count 1, for 'a') is still running, 'b' and 'c' arrive; they must come as
// one later call with Count 2, not as two.
TEST_F(PtyPort, BytesArrivingWhileTheHandlerRunsComeInOneLaterEvent) {
  port->OnRxChar = [this](TCustomComPort* sender, int32_t count) {
    counts.push_back(count);
    // Only the first call sends and waits; the second one just reads.
    if (counts.size() == 1) {
      pty.Send({'b', 'c'});
      // Wait (bounded) until the two bytes are waiting behind the one being handled.
      for (int i = 0; i < 5000 && sender->PendingInputCount() < count + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < count; ++i) {
      char c;
      sender->Read(&c, 1);
      received += c;
    }
  };
  port->Open();
  ASSERT_TRUE(pty.Send({'a'}));
  ASSERT_TRUE(RunUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(received, "abc");
}

// The first call reads all three bytes, so the event raised for 'b' and 'c' finds nothing left to
// read and OnRxChar must not run again.
TEST_F(PtyPort, ABatchWhoseBytesWereAlreadyReadFiresNothing) {
  bool txEmpty = false;
  port->OnTxEmpty = [&](TCustomComPort*) { txEmpty = true; };
  port->OnRxChar = [this](TCustomComPort* sender, int32_t count) {
    counts.push_back(count);
    // A second call is only counted, so it would show up as a second entry in counts.
    if (counts.size() > 1) return;
    pty.Send({'b', 'c'});
    for (int i = 0; i < 5000 && sender->PendingInputCount() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char bytes[3];
    // Read returns how many bytes it got, so only those are appended.
    received.append(bytes, sender->Read(bytes, 3));  // more than Count: the later bytes too
    sender->Write("x", 1);  // its transmitter-empty event marks that later batches were handled
  };
  port->Open();
  ASSERT_TRUE(pty.Send({'a'}));
  // Waiting on received would end at once, since the first call already fills it.
  ASSERT_TRUE(RunUntil([&] { return txEmpty; }));
  EXPECT_EQ(received, "abc");
  EXPECT_EQ(counts, std::vector<int32_t>{1});
}

TEST_F(PtyPort, TheEventCharacterRaisesRxFlagAfterTheReceiveStep) {
  std::vector<std::string> order;
  // With '\n' set as the event character, its arrival raises OnRxFlag as well as the receive
  // event.
  port->SetEventChar('\n');
  port->OnRxFlag = [&](TCustomComPort*) { order.push_back("RxFlag"); };
  // The fixture's reading handler is kept and wrapped, so each call is logged before its bytes are
  // read.
  auto read = port->OnRxChar;
  port->OnRxChar = [&](TCustomComPort* sender, int32_t count) {
    order.push_back("RxChar");
    read(sender, count);
  };
  port->Open();
  ASSERT_TRUE(pty.Send({'o', 'k', '\n'}));
  ASSERT_TRUE(RunUntil([&] { return std::count(order.begin(), order.end(), "RxFlag") == 1; }));
  EXPECT_EQ(order.front(), "RxChar");
  // Reading can finish after the flag was raised, so the text is awaited separately.
  ASSERT_TRUE(RunUntil([&] { return received == "ok\n"; }));
}

TEST_F(PtyPort, WriteAndReadOfOneByte) {
  // No handler: received bytes stay queued in the port for the direct Read below.
  port->OnRxChar = nullptr;
  bool txEmpty = false;
  port->OnTxEmpty = [&](TCustomComPort*) { txEmpty = true; };
  port->Open();
  EXPECT_EQ(port->Write("\x42", 1), 1);
  // Take reads from the master end, showing the byte really went out.
  EXPECT_EQ(pty.Take(1), std::vector<uint8_t>{0x42});
  ASSERT_TRUE(RunUntil([&] { return txEmpty; }));

  ASSERT_TRUE(pty.Send({0x17}));
  ASSERT_TRUE(RunUntil([&] { return port->PendingInputCount() == 1; }));
  uint8_t byte = 0;
  EXPECT_EQ(port->Read(&byte, 1), 1);
  EXPECT_EQ(byte, 0x17);
  EXPECT_EQ(port->PendingInputCount(), 0);
}

// Close must return even while the event thread is blocked in Synchronize waiting for this thread.
TEST_F(PtyPort, CloseWhileTheThreadIsBlockedDeliveringCompletes) {
  port->Open();
  ASSERT_TRUE(pty.Send({'k'}));
  // The thread takes the byte, then blocks handing the batch over; this thread does not serve it yet.
  for (int i = 0; i < 10000 && tk.Handovers == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Zero here means the bounded wait above ran out before the thread took the byte.
  ASSERT_EQ(tk.Handovers, 1);
  port->Close();
  EXPECT_FALSE(port->Connected());
  // The batch handed over before Close is still delivered to the handler.
  EXPECT_EQ(received, "k");
}

// Bytes still queued when the port closes are gone after it reopens.
TEST_F(PtyPort, CloseDiscardsBytesNobodyRead) {
  port->OnRxChar = nullptr;
  port->Open();
  ASSERT_TRUE(pty.Send({'1', '2', '3'}));
  ASSERT_TRUE(RunUntil([&] { return port->PendingInputCount() == 3; }));
  port->Close();
  port->Open();
  EXPECT_EQ(port->PendingInputCount(), 0);
}

TEST_F(PtyPort, WindowSyncDeliversThroughTheHiddenReceiver) {
  port->SetSyncMethod(smWindowSync);
  port->Open();
  ASSERT_TRUE(pty.Send({'w', 's'}));
  ASSERT_TRUE(RunUntil([&] { return received == "ws"; }));
}

// Closing the master end makes the slave fail; the port must notice on its own and close itself.
TEST_F(PtyPort, AVanishedAdapterEndsTheThreadWithoutSpinningAndClosesThePort) {
  port->Open();
  ASSERT_TRUE(port->EventWorkerRunning());
  pty.CloseMaster();
  ASSERT_TRUE(RunUntil([&] { return !port->Connected(); }));

  const double before = CpuSeconds();
  RunFor(1.0);
  // Under 0.2 s of CPU across one second of running the loop shows the thread is not looping on
  // the error.
  const double used = CpuSeconds() - before;
  std::printf("CPU time over one second after the loss: %.3f s\n", used);
  EXPECT_LT(used, 0.2);

  // The port has closed itself: the next Open opens the device anew.
  EXPECT_FALSE(port->Connected());
  EXPECT_TRUE(port->DeviceLost());
  char byte = 0;
  EComPort read = Raised([&] { port->Read(&byte, 1); });
  // OsError is -1 here, unlike the EIO of the next test, where the read itself meets the failure.
  EXPECT_EQ(read.Code, 3);
  EXPECT_EQ(read.OsError, -1);
  // Closing a port that has already closed itself is allowed and leaves it disconnected.
  port->Close();
  EXPECT_FALSE(port->Connected());
}

TEST_F(PtyPort, ATransferOnAVanishedAdapterFailsWithTheSystemsReasonAndClosesThePort) {
  // With no events asked for, no thread watches the device, so the Read below is the first to meet
  // the failure.
  port->SetEvents(TComEvents{});  // no event thread to notice first
  port->Open();
  pty.CloseMaster();
  char byte = 0;
  EComPort read = Raised([&] { port->Read(&byte, 1); });
  EXPECT_EQ(read.Code, 3);
  EXPECT_EQ(read.OsError, EIO);
  // The message joins the failed call and its errno with a text naming the slave path.
  EXPECT_EQ(std::string(read.what()), "ReadFile function failed (errno: 5, EIO)\r\nПорт " + pty.SlavePath +
                                          ": ошибка ввода-вывода. Устройство отключено или неисправно:\r\n"
                                          "адаптер вынут из компьютера или другой конец линии закрыт.");
  EXPECT_FALSE(port->Connected());
  EXPECT_TRUE(port->DeviceLost());
}

}  // namespace
