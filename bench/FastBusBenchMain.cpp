// The units' own timing and the fast bus mode side by side, in one run, on the real programs against
// orvel-unitsim (units answering after 2 ms) on a display of their own: the polls of 1, 2 and 16 units, a
// switch from the release to its last reply, and the titles button with its four channels selected. Prints a
// Markdown table (bench/README.md).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/BusTiming.h"
#include "tests/support/OperatorRig.h"

namespace {

constexpr const char* ReplyDelayMs = "2";

int64_t PollFloorUs(int units) { return 16 * 250'000 + int64_t(units) * 24 * 60'000; }

std::string Addresses(int units) {
  std::string list = units == 2 ? "3,7" : "3";
  if (units == 16) {
    list.clear();
    for (int a = 1; a <= units; ++a) list += (a > 1 ? "," : "") + std::to_string(a);
  }
  return list;
}

// The monotonic time at which a file was last written (its modification time is on the wall clock).
int64_t ModifiedMonotonicUs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const int64_t wallUs = int64_t(wall.tv_sec) * 1'000'000 + wall.tv_nsec / 1000;
  const int64_t modifiedUs = int64_t(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
  return MonotonicUs() - (wallUs - modifiedUs);
}

std::vector<TTracedFrame> Frames(const TOperatorRig& rig, bool fromHost) {
  std::vector<TTracedFrame> out = rig.Trace();
  std::erase_if(out, [&](const TTracedFrame& f) { return f.FromHost != fromHost || f.Kind != "frame"; });
  return out;
}

std::unique_ptr<TOperatorRig> Start(int units, bool fast) {
  auto rig = std::make_unique<TOperatorRig>();
  rig->StartSimulator({"--units", Addresses(units), "--delay", ReplyDelayMs});
  rig->WritePortFile(rig->Tty());
  if (fast) rig->ProgramArguments = {FastBusOption};
  // Titles and the auxiliary input selected on all four channels of unit 3: the titles button writes four.
  std::ofstream(rig->Dir() + "/Status3.log", std::ios::binary) << "1 1 1 1 1 1 1 1 0 0 \r\n";
  rig->StartProgram();
  return rig;
}

struct TPoll {
  double Seconds = -1;
  // What the line itself needs: each answered request, its unit's delay and its reply, back to back.
  double LineSeconds = 0;
};

// From the poll's first request until it stored the port it found the units on.
TPoll MeasurePoll(TOperatorRig& rig) {
  TPoll poll;
  if (!rig.AwaitPollEnd(TMilliseconds(120'000), TBoxes::Leave)) return poll;
  const auto frames = rig.Trace();
  const TTracedFrame* request = nullptr;
  for (const auto& f : frames) {
    if (f.Kind != "frame") continue;
    if (f.FromHost) {
      if (poll.Seconds < 0) poll.Seconds = (ModifiedMonotonicUs(rig.PortFile()) - f.StartUs) / 1e6;
      request = &f;
    } else if (request) {
      poll.LineSeconds += (f.EndUs - request->StartUs) / 1e6;
      request = nullptr;
    }
  }
  return poll;
}

// From a click's release until the last reply it caused; the median of `clicks`.
template <typename Click>
double MedianClickMs(TOperatorRig& rig, int clicks, Click click) {
  std::vector<double> ms;
  for (int i = 0; i < clicks; ++i) {
    const size_t before = Frames(rig, false).size();
    const int64_t released = click();
    std::this_thread::sleep_for(TMilliseconds(2500));  // longer than any click's exchanges take
    const auto replies = Frames(rig, false);
    if (replies.size() > before) ms.push_back((replies.back().EndUs - released) / 1000.0);
  }
  if (ms.empty()) return -1;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main() {
  std::vector<std::string> rows;
  char text[512];
  const std::string loadBefore = LoadAverage();

  for (int units : {1, 2, 16}) {
    TPoll polls[2];
    double switchMs[2] = {-1, -1}, titlesMs[2] = {-1, -1};
    for (bool fast : {false, true}) {
      auto rig = Start(units, fast);
      polls[fast] = MeasurePoll(*rig);
      if (units == 1) {
        std::this_thread::sleep_for(TMilliseconds(1000));
        switchMs[fast] = MedianClickMs(*rig, 6, [&] { return rig->ClickIndicator(1, 1); });
        titlesMs[fast] = MedianClickMs(*rig, 4, [&] { return rig->ClickTitlesButton(); });
      }
    }
    std::snprintf(text, sizeof text,
                  "| poll of %d unit%s | %.2f s (%.3f × its floor of %.2f s) | %.2f s (the line alone: %.2f s) | %.1f × |",
                  units, units > 1 ? "s" : "", polls[0].Seconds, polls[0].Seconds / (PollFloorUs(units) / 1e6),
                  PollFloorUs(units) / 1e6, polls[1].Seconds, polls[1].LineSeconds, polls[0].Seconds / polls[1].Seconds);
    rows.push_back(text);
    if (units == 1) {
      std::snprintf(text, sizeof text, "| switch (colour bars K1), release to last reply, median of 6 | %.0f ms | %.1f ms | %.1f × |",
                    switchMs[0], switchMs[1], switchMs[0] / switchMs[1]);
      rows.push_back(text);
      std::snprintf(text, sizeof text,
                    "| titles button, four channels selected (eight requests), release to last reply, median of 4 | %.0f ms | %.1f ms | %.1f × |",
                    titlesMs[0], titlesMs[1], titlesMs[0] / titlesMs[1]);
      rows.push_back(text);
    }
  }

  std::printf("Units answering after %s ms; load average %s at the start, %s at the end.\n\n", ReplyDelayMs,
              loadBefore.c_str(), LoadAverage().c_str());
  std::printf("| measure | protocol timing | fast bus mode | faster by |\n|---|---|---|---|\n");
  for (auto& row : rows) std::printf("%s\n", row.c_str());
  return 0;
}
