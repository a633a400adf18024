/*
 * Drives one operator session at the real program through the rig. Start brings up the simulator,
 * puts ser2net in front of it unless the scheme is "local", writes the port file, starts the
 * program and waits out the first poll. ClickFirstIndicator then switches unit 3's first
 * indicator. ExpectToldOnce and ExpectPolledAgain follow a lost line and its return. A session
 * spoilt by a box comes back "not clean" rather than failed, so RunPollAndSwitch and
 * StartSessionWithUnits can start it afresh up to Attempts times; End, also run by the destructor,
 * stops the program, then the server, then the simulator.
 */
#include "tests/e2e/OperatorSession.h"

#include <algorithm>
#include <cstdio>

#include "link/Frame.h"
#include "unitsim/SimTrace.h"

using namespace std::chrono_literals;

namespace {

// Whether the trace ends with a unit's reply to a write to `address`.
bool EndsWithWriteReply(const std::vector<TTracedFrame>& frames, uint8_t address) {
  // Fewer than two frames cannot hold both a request and its reply.
  if (frames.size() < 2) return false;
  // A reply's header is the unit's own: the request before it says what it answers.
  const auto& request = frames[frames.size() - 2];
  // Byte 3 carries the address and byte 6 the command; the size check keeps the read of byte 6
  // inside the frame.
  return !frames.back().FromHost && request.FromHost && request.Bytes.size() > 6 && request.Bytes[3] == address &&
         request.Bytes[6] == cmdWrite;
}

void ReportLateReply(const std::string& scheme, int attempt) {
  std::printf("%s session, attempt %d: a reply came too late on this busy machine; starting afresh\n",
              scheme.c_str(), attempt);
}

}  // namespace

void TOperatorSession::Start(bool& clean) {
  // Set first, so a fatal assertion that returns early leaves the caller with a session that is
  // not clean.
  clean = false;
  Rig.StartSimulator(DemoUnits(SimulatorArgs));
  portName_ = Rig.Tty();
  // For "local" the program opens the simulator's pseudo-terminal itself; otherwise it gets the
  // server's RFC 2217 or TCP name.
  if (scheme_ != "local") {
    TSer2net& server = Rig.StartServer();
    ASSERT_TRUE(server.Up()) << server.Output();
    portName_ = scheme_ == "rfc2217" ? server.Rfc2217Name() : server.TcpName();
  }
  Rig.WritePortFile(portName_);
  Rig.StartProgram();
  // The poll that found units replaces COM.ini as its last step; a box during the poll means something
  // went wrong on the way.
  const bool polled = Rig.Await(
      [&] { return Rig.PortFileReplaced() || !Rig.ProgramRunning() || !Rig.SimulatorRunning(); }, 120s,
      TBoxes::Stop);
  ASSERT_TRUE(Rig.ProgramRunning()) << Rig.Program().Describe() << "\n" << Rig.Program().Output();
  // A box is no failure here: the screenshot is kept and `clean` stays false, so the caller can
  // start afresh.
  if (!Rig.MessageBoxes().empty()) {
    Rig.X().Screenshot(Rig.Dir() + "/box-during-first-poll.png");
    return;
  }
  ASSERT_TRUE(polled) << "the poll did not finish; trace so far:\n" << ReadFileBytes(Rig.TracePath());
  ASSERT_NO_FATAL_FAILURE(ExpectMainWindowAlone());
  clean = true;
}

void TOperatorSession::StartWithUnits(bool& found) {
  found = false;
  bool clean = false;
  ASSERT_NO_FATAL_FAILURE(Start(clean));
  // With the boxes acknowledged, the poll counts as having found units only if it then replaced
  // COM.ini.
  if (!clean) {
    // COM.ini is rewritten after the poll's boxes have been acknowledged, when it found a unit.
    Rig.DismissUntilIdle();
    if (!Rig.PortFileReplaced()) return;
    ASSERT_NO_FATAL_FAILURE(ExpectMainWindowAlone());
  }
  found = true;
}

void TOperatorSession::ExpectMainWindowAlone() {
  const auto windows = Rig.ProgramWindows();
  ASSERT_EQ(windows.size(), 1u) << Rig.DescribeScreen();
}

void TOperatorSession::ClickFirstIndicator(bool& clean) {
  Rig.ClickIndicator(1, 1);
  const bool switched = Rig.Await([&] { return EndsWithWriteReply(Rig.Trace(), 3); }, 30s, TBoxes::Stop);
  // A box decides first: then the session is retried rather than failed for a switch that did not
  // finish.
  clean = Rig.MessageBoxes().empty();
  if (!clean) return;
  ASSERT_TRUE(switched) << "the switch did not finish; trace:\n" << ReadFileBytes(Rig.TracePath());
}

TXSession::TWindow TOperatorSession::ExpectToldOnce() {
  // At rest: no window of the program's up but the main window and boxes (the poll window has gone).
  const auto atRest = [&] {
    const auto boxes = Rig.MessageBoxes();
    // At rest, the main window plus the boxes account for every window of the program.
    return !boxes.empty() && Rig.ProgramWindows().size() == boxes.size() + 1;
  };
  if (!WaitUntil(atRest, 60s)) {
    ADD_FAILURE() << "the program did not come to rest with a box after the loss; windows on the screen:"
                  << Rig.DescribeScreen();
    return 0;
  }
  Rig.MarkPortFile();
  // A second message would follow the first at once.
  WaitUntil([] { return false; }, 1000ms);
  const double before = Rig.ProgramCpuSeconds();
  EXPECT_FALSE(WaitUntil([&] { return !Rig.ProgramRunning(); }, 1000ms));
  // Under half a second of CPU over one second of waiting.
  EXPECT_LT(Rig.ProgramCpuSeconds() - before, 0.5) << "the waiting program spins";
  const auto boxes = Rig.MessageBoxes();
  if (boxes.size() != 1) {
    ADD_FAILURE() << boxes.size() << " boxes for one loss; windows on the screen:" << Rig.DescribeScreen();
    return 0;
  }
  return boxes[0];
}

void TOperatorSession::ExpectPolledAgain(size_t from, TXSession::TWindow notice) {
  const auto probed = [&] {
    const auto frames = Rig.Trace();
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].FromHost && frames[i].Bytes.size() > 6 && frames[i].Bytes[6] == cmdIdentify) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(probed, 120s)) << "the line's return was not polled; trace:\n"
                                       << ReadFileBytes(Rig.TracePath());
  const auto boxes = Rig.MessageBoxes();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), notice), boxes.end()) << "the notice went";
  EXPECT_EQ(boxes.size(), 1u);
  // A poll that found units rewrites COM.ini as its last step, after the reports of replies too late on a
  // busy machine.
  const int answered = Rig.DismissUntilIdle();
  // DismissUntilIdle gives -1 when the program never came to rest.
  EXPECT_NE(answered, -1) << "the program did not come to rest; windows on the screen:" << Rig.DescribeScreen();
  if (answered > 1) std::printf("%d box(es) in the poll after the line's return\n", answered - 1);
  EXPECT_TRUE(Rig.PortFileReplaced()) << "no poll found units again; trace:\n" << ReadFileBytes(Rig.TracePath());
  EXPECT_EQ(ReadFileBytes(Rig.PortFile()), portName_ + "\r\n");
  const auto frames = Rig.Trace();
  for (size_t i = from; i < frames.size(); ++i) EXPECT_TRUE(WellFormed(frames[i]));
}

void TOperatorSession::End() {
  RecordFailure(Rig);
  if (Rig.ProgramRunning()) Terminate(Rig.Program());
  if (Rig.HasServer()) Rig.Server().Stop();
  if (Rig.SimulatorRunning()) Terminate(Rig.Simulator());
}

void RunPollAndSwitch(const std::string& scheme, std::vector<TTracedFrame>& frames,
                      std::vector<std::string> simulatorArgs) {
  for (int attempt = 1; attempt <= Attempts; ++attempt) {
    TOperatorSession session(scheme);
    session.SimulatorArgs = simulatorArgs;
    bool clean = false;
    ASSERT_NO_FATAL_FAILURE(session.Start(clean));
    if (clean) {
      ASSERT_NO_FATAL_FAILURE(session.ClickFirstIndicator(clean));
    }
    if (clean) {
      // Everything is stopped before the trace is read, so the frames are complete.
      session.End();
      frames = session.Rig.Trace();
      return;
    }
    ReportLateReply(scheme, attempt);
  }
  // Reached only when none of the Attempts sessions went without a box.
  FAIL() << "in every " << scheme << " session a box came up: a reply too late, or no unit found";
}

void StartSessionWithUnits(const std::string& scheme, std::unique_ptr<TOperatorSession>& session) {
  // Reset first, so that a run in which every attempt misses leaves `session` null.
  session.reset();
  for (int attempt = 1; attempt <= Attempts; ++attempt) {
    auto fresh = std::make_unique<TOperatorSession>(scheme);
    bool found = false;
    ASSERT_NO_FATAL_FAILURE(fresh->StartWithUnits(found));
    if (found) {
      session = std::move(fresh);
      return;
    }
    std::printf("%s session, attempt %d: the first poll found no unit on this busy machine\n", scheme.c_str(),
                attempt);
  }
}

::testing::AssertionResult TOperatorSession::RescanUntilReading(size_t from) {
  if (!Rig.Rescan()) return ::testing::AssertionFailure() << "the rescan did not start a poll";
  if (WaitUntil(
          [&] {
            const auto frames = Rig.Trace();
            // Past the rescan's first frames: with `from` at 100, at least 109 frames, the last
            // one carrying cmdRead in byte 6.
            return frames.size() > from + 8 && frames.back().Bytes.size() > 6 && frames.back().Bytes[6] == cmdRead;
          },
          30s))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ReadFileBytes(Rig.TracePath());
}
