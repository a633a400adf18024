#pragma once
// An operator's session at the real program, on the operator rig: the simulator with units 3 and 7,
// ser2net in front of it unless `scheme` is "local" (the program then opens the simulator's terminal
// itself), and the program on the rig's display; it polls, then the operator clicks unit 3's K1
// colour-bar indicator. Everything is ended in order before the trace is read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/EndToEndSupport.h"

class TOperatorSession {
 public:
  explicit TOperatorSession(const std::string& scheme) : scheme_(scheme) {}
  ~TOperatorSession() { End(); }

  TOperatorRig Rig;
  // More of the simulator's options, given before Start.
  std::vector<std::string> SimulatorArgs;

  // Up to the end of the first poll. `clean` is false, without a failure, when a message box came up
  // instead: on a machine too busy for the link's fixed waits a reply comes too late, and the program
  // says so. Fatal failures say what did not come up at all.
  void Start(bool& clean);
  // Up to the end of a first poll that found units, acknowledging the boxes late replies bring on a busy
  // machine (their indicators stay grey). `found` is false, without a failure, when the poll found none.
  void StartWithUnits(bool& found);

  // The switch, up to its write's reply; `clean` as for Start.
  void ClickFirstIndicator(bool& clean);

  // A rescan from the menu, up to the moment unit registers are being read (past the first `from` frames).
  ::testing::AssertionResult RescanUntilReading(size_t from);

  // The line lost: the program tells the operator in one box, ends what it was doing and rests without
  // spinning. Returns that box (0 after a failure).
  TXSession::TWindow ExpectToldOnce();
  // The line back: the program polls it by itself (a probe in the trace past its first `from` frames)
  // while `notice` still stands, nobody having pressed anything, and the poll finds units again.
  void ExpectPolledAgain(size_t from, TXSession::TWindow notice);

  void End();

 private:
  // The main window alone on the screen after a poll.
  void ExpectMainWindowAlone();

  std::string scheme_;
  std::string portName_;
  ino_t comIniAtStart_ = 0;
};

// A session whose reply came too late (see TOperatorSession::Start) is run again, fresh, this often at most; each
// retry is reported. With both cores overloaded three sessions in a row now and then had a late reply.
constexpr int Attempts = 5;

// The frames of a session over `scheme` (with the simulator's `simulatorArgs`) whose first poll went
// without a box and whose click on unit 3's first indicator was written; sessions a busy machine spoilt
// with a late reply are started afresh up to Attempts times, each reported.
void RunPollAndSwitch(const std::string& scheme, std::vector<TTracedFrame>& frames,
                      std::vector<std::string> simulatorArgs = {});

// A session over `scheme` whose first poll found the units, started afresh up to Attempts times (each miss
// reported); `session` stays null when none found them.
void StartSessionWithUnits(const std::string& scheme, std::unique_ptr<TOperatorSession>& session);
