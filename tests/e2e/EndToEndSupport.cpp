/*
 * Checks and helpers that the end-to-end tests run over a simulator's wire trace and the rig's
 * child processes. Trace frames are checked byte by byte, filtered to the host's requests as hex,
 * or compared against a poll's expected requests built with BuildFrame. Programs end by SIGTERM
 * and must exit on it. A failure record is written at most once per test and rig, since both
 * EndProgram and TearDown ask for it, and EndProgram asks first so the screenshot still shows the
 * program.
 */
#include "tests/e2e/EndToEndSupport.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "link/Frame.h"
#include "link/FrameCrc.h"
#include "link/RegisterMap.h"
#include "tests/support/TestEnvironment.h"
#include "unitsim/SimTrace.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A reply carries its status at byte 7.
::testing::AssertionResult WellFormed(const TTracedFrame& f) {
  const auto& b = f.Bytes;
  if (f.Kind != "frame") return ::testing::AssertionFailure() << "not a whole frame: " << f.Line;
  // Byte 3 is left unchecked. Byte 7 must be 0 only in requests, because replies carry their
  // status there.
  if (b.size() < size_t(FrameOverhead) || b[0] != 0xE2 || b[1] != 0xE4 || b[2] != 0x05 || b[4] != 0xFF ||
      b[5] != 0x00 || (f.FromHost && b[7] != 0x00))
    return ::testing::AssertionFailure() << "bad header: " << f.Line;
  // With 11 bytes of overhead, a length byte of 1 means a 12-byte frame.
  if (b.size() != size_t(b[FrameLengthOffset]) + FrameOverhead)
    return ::testing::AssertionFailure() << "length byte does not match: " << f.Line;
  // The CRC covers everything but its own two trailing bytes.
  const uint16_t crc = FrameCrc(b.data(), b.size() - 2);
  if (b[b.size() - 2] != (crc & 0xFF) || b[b.size() - 1] != (crc >> 8))
    return ::testing::AssertionFailure() << "bad checksum: " << f.Line;
  return ::testing::AssertionSuccess();
}

int LateReplies(const std::vector<TTracedFrame>& trace) {
  int late = 0;
  for (size_t i = 1; i < trace.size(); ++i)
    if (!trace[i].FromHost && trace[i - 1].FromHost && trace[i].EndUs - trace[i - 1].StartUs > 60'000) ++late;
  return late;
}

std::vector<std::string> HostFrames(const std::vector<TTracedFrame>& trace) {
  std::vector<std::string> sent;
  for (auto& f : trace)
    if (f.FromHost) sent.push_back(HexBytes(f.Bytes));
  return sent;
}

std::vector<std::string> StatusFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The rfind at 0 is a prefix test.
    if (name.rfind("Status", 0) == 0 || name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Terminate(TChildProcess& process) {
  process.Signal(SIGTERM);
  ASSERT_TRUE(process.WaitForExit(10s)) << process.Describe() << " after SIGTERM";
  // Either death by the signal itself or a zero exit code passes.
  EXPECT_TRUE((process.Signalled() && process.TermSignal() == SIGTERM) ||
              (process.Exited() && process.ExitCode() == 0))
      << process.Describe() << "\n" << process.Output();
}

void EndProgram(TOperatorRig& rig) {
  RecordFailure(rig);
  Terminate(rig.Program());
}

void RecordFailure(TOperatorRig& rig) {
  // A repeat call for the same test and rig returns early; a new test or rig records again.
  static std::pair<const ::testing::TestInfo*, const TOperatorRig*> recorded;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::pair<const ::testing::TestInfo*, const TOperatorRig*> now(test, &rig);
  if (!test || !test->result()->Failed() || recorded == now) return;
  recorded = now;
  const fs::path record = fs::path(BinDir()) / ".." / "tests" /
                          (std::string(test->test_suite_name()) + "." + test->name() + "-failure");
  std::error_code ignored;
  // Errors land in ignored, so a record that cannot be written never throws inside a test.
  fs::remove_all(record, ignored);
  fs::create_directories(record, ignored);
  if (rig.HasX()) rig.X().Screenshot((record / "screen.png").string());
  for (auto& entry : fs::recursive_directory_iterator(rig.Dir(), ignored))
    if (entry.is_regular_file() && entry.path().extension() != ".bmp" && entry.path().filename() != "COM.ini.tmp")
      fs::copy_file(entry.path(), record / entry.path().filename(), fs::copy_options::overwrite_existing, ignored);
}

void TRigTest::TearDown() {
  RecordFailure(rig);
  RecordProperty("incidental_reports", rig.BoxesAnswered());
}

std::vector<std::string> PollRequestsForUnits3And7() {
  std::vector<std::string> expected;
  for (int a = 1; a <= 16; ++a) {
    expected.push_back(HexBytes(BuildFrame(uint8_t(a), cmdIdentify, {})));
    // The tests expect 16 + 2 * 24 requests from this poll. Indicators on rows past irLogo2 are
    // skipped.
    if (a != 3 && a != 7) continue;
    for (int n = 1; n <= IndicatorCount; ++n) {
      if (IndicatorRow(n) > irLogo2) continue;
      expected.push_back(HexBytes(BuildFrame(uint8_t(a), cmdSelect, {IndicatorRegisters[n], 0, 0, 0})));
      expected.push_back(HexBytes(BuildFrame(uint8_t(a), cmdRead, {1})));
    }
  }
  return expected;
}
