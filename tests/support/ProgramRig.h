#pragma once
// The program's real windows on the virtual clock, over the simulated units.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Application.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/VirtualRig.h"

class TProgramRig : public TVirtualRig {
 public:
  explicit TProgramRig(const std::string& portName = "COM1");
  ~TProgramRig() override;
  TScratchDirectory Scratch;
  std::unique_ptr<TApplicationWindows> Windows;
  TForm1& Form1() { return *Windows->Form1; }

  // Shows the main window and runs its start-up (port list, COM.ini, open, poll) to the end.
  void Start();
};

// What must hold whatever header the units write in their replies runs once for each kind:
//   TEST_P(SomeSuite, ...) { rig.ReplyHeader = GetParam(); ... }
//   INSTANTIATE_TEST_SUITE_P(ReplyHeaders, SomeSuite, AnyReplyHeader(), ReplyHeaderTestName);
using TAnyReplyHeader = ::testing::TestWithParam<TReplyHeader>;
inline auto AnyReplyHeader() {
  return ::testing::Values(TReplyHeader::rhEcho, TReplyHeader::rhSwapped, TReplyHeader::rhFixed);
}
inline void PrintTo(TReplyHeader header, std::ostream* out) { *out << ReplyHeaderName(header); }
inline std::string ReplyHeaderTestName(const ::testing::TestParamInfo<TReplyHeader>& info) {
  return ReplyHeaderName(info.param);
}
