// Reads a trace of orvel-unitsim (JSON lines) and the units' registers (its state file) and tells how the
// program's requests reached the line: frames sent, frames that paused inside, the longest such pause,
// frames the units dropped, and polls whose indicators cannot have shown the units' registers. The poll
// reads indicators 1 to 12's registers of each unit it found, in table order. A read answered within the
// 60 ms the program waits, with another value than the register, or a frame the units dropped, is a wrong
// indicator. A read whose reply is missing or later is counted apart: the program must show that
// indicator as unknown (a program that shows the value an earlier read left instead is wrong there too).
//
//   orvel-trace-stats TRACE STATE
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "link/RegisterMap.h"
#include "tests/support/TraceFile.h"
#include "unitsim/RegisterFile.h"

namespace {

constexpr int64_t PacingUs = 60'000;

bool IsRequest(const TTracedFrame& f, uint8_t command) {
  return f.FromHost && f.Kind == "frame" && f.Bytes.size() > size_t(FrameLengthOffset) &&
         f.Bytes[FrameCommandOffset] == command;
}

// A reply that carries data: a read's, not a select's, whatever header the unit writes.
bool IsDataReply(const TTracedFrame& f) {
  return !f.FromHost && f.Kind == "frame" && f.Bytes.size() > size_t(FrameDataOffset) &&
         f.Bytes[FrameLengthOffset] > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvel-trace-stats TRACE STATE\n");
    return 2;
  }
  std::vector<TTracedFrame> frames;
  std::map<int, std::map<int, int>> registers;  // unit -> code -> value
  try {
    if (!std::filesystem::exists(argv[1])) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    frames = ReadTrace(argv[1]);
    for (const auto& setup : LoadRegisterFile(argv[2]))
      for (auto [code, value] : setup.Registers) registers[setup.Address][code] = value;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvel-trace-stats: %s\n", e.what());
    return 2;
  }

  int sent = 0, paused = 0, dropped = 0, polls = 0, wrongPolls = 0, unansweredReads = 0, unansweredPolls = 0;
  int64_t longestUs = 0;
  bool pollWrong = false, pollUnanswered = false;
  std::map<int, int> readsOf;  // unit -> indicator reads seen in this poll
  auto endPoll = [&] {
    if (polls == 0) return;
    for (auto [unit, reads] : readsOf) pollWrong = pollWrong || reads != 12;
    if (pollWrong) ++wrongPolls;
    if (pollUnanswered) ++unansweredPolls;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    const TTracedFrame& f = frames[i];
    if (!f.FromHost) continue;
    if (f.Kind == "partial" || f.Kind == "garbage") {
      ++dropped;
      pollWrong = true;
      continue;
    }
    ++sent;
    if (f.InnerGapUs > 1000) ++paused;
    longestUs = std::max(longestUs, f.InnerGapUs);
    if (IsRequest(f, cmdIdentify) && f.Bytes[FrameAddressOffset] == 1) {
      endPoll();
      ++polls;
      pollWrong = pollUnanswered = false;
      readsOf.clear();
    }
    if (!IsRequest(f, cmdRead)) continue;
    const int unit = f.Bytes[FrameAddressOffset];
    const int n = ++readsOf[unit];
    if (n > 12) continue;  // a poll reads 12 registers per unit; anything after is another operation
    // The read's own reply: a late reply to the select before it may come first.
    const TTracedFrame* reply = nullptr;
    for (size_t j = i + 1; j < frames.size() && !frames[j].FromHost && !reply; ++j)
      if (IsDataReply(frames[j])) reply = &frames[j];
    const bool answered = reply && reply->EndUs - f.StartUs <= PacingUs;
    if (!answered) {
      ++unansweredReads;
      pollUnanswered = true;
    } else if (reply->Bytes[FrameDataOffset] != registers[unit][IndicatorRegisters[n]]) {
      pollWrong = true;
    }
  }
  endPoll();
  std::printf("frames sent                      %d\n", sent);
  std::printf("frames with an inner gap > 1 ms  %d\n", paused);
  std::printf("largest inner gap                %.3f ms\n", longestUs / 1000.0);
  std::printf("frames the units dropped         %d\n", dropped);
  std::printf("polls                            %d\n", polls);
  std::printf("polls with a wrong indicator     %d\n", wrongPolls);
  std::printf("reads answered late or never    %d (in %d polls; their indicators must show unknown)\n",
              unansweredReads, unansweredPolls);
  return 0;
}
