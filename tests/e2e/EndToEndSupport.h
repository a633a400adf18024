#pragma once
// What the end-to-end tests share on top of the operator rig (tests/support/OperatorRig.h): checks of the
// simulator's trace, the programs' ends, and a record of what a failed test left on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/OperatorRig.h"

// A frame as the protocol lays it out: fixed header, N + 11 bytes, CRC-16/MODBUS low byte first.
::testing::AssertionResult WellFormed(const TTracedFrame& f);
// The requests of a poll that finds units 3 and 7: probes of 1 to 16, and after each found unit's probe
// the select and read of every colour-bar and logo indicator.
std::vector<std::string> PollRequestsForUnits3And7();
// Replies that ended later than the program's 60 ms wait after their request began: a simulator starved
// by a busy machine. The program then rightly reports registers it could not read.
int LateReplies(const std::vector<TTracedFrame>& trace);
// The requests the host sent, as hex.
std::vector<std::string> HostFrames(const std::vector<TTracedFrame>& trace);

std::vector<std::string> StatusFiles(const std::string& dir);

// SIGTERM, as a session manager ends a program; it must go within a few seconds and not by a crash.
void Terminate(TChildProcess& process);
// The rig's program so, after the record of a failure (while the program still shows it).
void EndProgram(TOperatorRig& rig);

// A failed test's record in the build's test directory, <Suite>.<Test>-failure: a picture of the screen
// and the rig's files (traces, the programs' output); once per test, and only after a failure.
void RecordFailure(TOperatorRig& rig);

// A test on a rig of its own; the record of a failure is taken when the test ends, unless the test took
// it already (before ending the program, say, so the picture still shows it).
class TRigTest : public ::testing::Test {
 protected:
  void TearDown() override;
  TOperatorRig rig;
  const std::string dir = rig.Dir();
};
