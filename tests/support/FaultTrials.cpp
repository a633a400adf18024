#include "tests/support/FaultTrials.h"

#include <filesystem>
#include <thread>

#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Until the last request goes out: the poll's sixteen probes of 250 ms and, for each unit found, twelve
// reads of two requests with 60 ms after each but the last; a switch's select, select and read, select
// and write, 60 ms apart. Later, nothing is left to fail.
int64_t PollTalksUs(int units) { return 16 * 250'000 + int64_t(units) * 24 * 60'000 - 60'000; }
constexpr int64_t ClickTalksUs = 4 * 60'000;
const TMilliseconds ReportLimit(6000), PollLimit(60'000);

void SleepUntil(int64_t monotonicUs) {
  const int64_t left = monotonicUs - MonotonicUs();
  if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
}

int64_t Uniform(std::mt19937& random, int64_t high) {
  return std::uniform_int_distribution<int64_t>(0, high)(random);
}

void StartTrialSimulator(TOperatorRig& rig) { rig.StartSimulator({"--units", "3"}); }

// After the fault: is the program up, does it say so, and does it wait without using the CPU.
void Observe(TOperatorRig& rig, TLinkFaultTrial& trial) {
  trial.Reported = rig.Await([] { return false; }, ReportLimit, TBoxes::Stop);
  trial.StayedUp = rig.ProgramRunning();
  if (trial.StayedUp) trial.IdleCpuShare = rig.ProgramCpuShare(TMilliseconds(2000));
  if (!trial.StayedUp) trial.Note = "the program ended: " + rig.Program().Describe();
}

// The simulator back, the operator acknowledges what is shown and asks for a rescan; recovered when the
// poll that follows finds the unit (a report of registers a starved simulator answered late is
// acknowledged, and noted).
void Recover(TOperatorRig& rig, TLinkFaultTrial& trial) {
  if (!trial.StayedUp) return;
  rig.DismissUntilIdle();
  StartTrialSimulator(rig);
  rig.MarkPortFile();
  const size_t before = rig.RequestsSent();
  const bool started = rig.Rescan();
  const int answered = rig.BoxesAnswered();
  trial.Recovered = started && rig.AwaitPollEnd(PollLimit, TBoxes::Answer);
  const int acknowledged = rig.BoxesAnswered() - answered;
  // Which step failed, so that a fault of the program is told from one of the trial's own clicking.
  std::string note;
  if (!started)
    note = "the rescan could not be picked from the menu";
  else if (!trial.Recovered)
    note = "the poll after the rescan did not replace COM.ini within a minute (" +
           std::to_string(rig.RequestsSent() - before) + " requests)";
  if (acknowledged) note += std::string(note.empty() ? "" : "; ") + std::to_string(acknowledged) +
                            " message(s) acknowledged during the poll";
  if (trial.Note.empty()) trial.Note = note;
}

// The next trial starts from a program that runs, idle with its panels.
void Reset(TOperatorRig& rig, const TLinkFaultTrial& trial) {
  if (trial.Recovered) return;
  rig.KillProgram();
  if (!rig.SimulatorRunning()) StartTrialSimulator(rig);
  StartProgramAndPoll(rig);
}

// After the fault, in every trial.
TLinkFaultTrial Conclude(TOperatorRig& rig, TLinkFaultTrial trial) {
  Observe(rig, trial);
  Recover(rig, trial);
  Reset(rig, trial);
  return trial;
}

}  // namespace

void SetUpTrials(TOperatorRig& rig) {
  StartTrialSimulator(rig);
  rig.WritePortFile(rig.Tty());
}

std::string StartProgramAndPoll(TOperatorRig& rig) {
  rig.MarkPortFile();
  rig.StartProgram();
  if (!rig.MainWindow())
    return "the main window did not appear: " + rig.Program().Describe() + " (" +
           std::to_string(rig.ProgramCpuSeconds()) + " s of CPU); on the display:" + rig.DescribeScreen() +
           "\nits threads:\n" + rig.ProgramThreads();
  if (!rig.AwaitPollEnd(PollLimit, TBoxes::Answer))
    return "the poll did not end within a minute (" + std::to_string(rig.RequestsSent()) + " requests)";
  return {};
}

TLinkFaultTrial SimulatorKilledDuringPoll(TOperatorRig& rig, std::mt19937& random) {
  TLinkFaultTrial trial;
  rig.MarkPortFile();
  if (!rig.Rescan() || rig.RequestsSent() == 0) {
    trial.Note = "the rescan did not start a poll";
    Reset(rig, trial);
    return trial;
  }
  const int64_t start = rig.Trace().front().StartUs;
  SleepUntil(start + Uniform(random, PollTalksUs(1)));
  rig.PullSimulator();
  trial.Applied = !(rig.PortFileReplaced() && rig.ProgramRunning());
  return Conclude(rig, trial);
}

TLinkFaultTrial SimulatorKilledDuringClick(TOperatorRig& rig, std::mt19937& random) {
  TLinkFaultTrial trial;
  const size_t before = rig.RequestsSent();
  const int64_t released = rig.ClickIndicator(1, 1);
  SleepUntil(released + Uniform(random, ClickTalksUs));
  const size_t sent = rig.RequestsSent() - before;
  rig.PullSimulator();
  trial.Applied = sent < 5;
  return Conclude(rig, trial);
}

TReplaceFaultTrial ProgramKilledWhileReplacingPortFile(TOperatorRig& rig, std::mt19937& random,
                                                       std::optional<int64_t> killAfterUs) {
  TReplaceFaultTrial trial;
  const std::string strace = FindOnPath("strace");
  if (strace.empty()) {
    trial.Note = "strace is not installed";
    return trial;
  }
  // 200 ms in each fsync and rename: the replacement (fsync of the new file, rename, fsync of the
  // directory) then takes 600 ms instead of a few hundred microseconds.
  constexpr int64_t SlowedUs = 200'000, ReplacementUs = 3 * SlowedUs;
  const std::string old = ReadFileBytes(rig.PortFile());
  rig.StartProgram({strace, "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=fsync,rename",
                        "-e", "inject=fsync:delay_enter=" + std::to_string(SlowedUs), "-e",
                        "inject=rename:delay_enter=" + std::to_string(SlowedUs)});
  auto temporaries = [&] {
    std::vector<std::string> names;
    std::error_code e;
    for (auto& entry : fs::directory_iterator(rig.Dir(), e))
      if (entry.path().filename().string().find(".orvel-") != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  };
  int64_t appeared = 0;
  const int answered = rig.BoxesAnswered();
  const size_t before = rig.RequestsSent();
  // A report of registers a starved simulator answered late holds the replacement until it is answered.
  rig.Await([&] {
    if (!temporaries().empty()) appeared = MonotonicUs();
    return appeared != 0 || !rig.ProgramRunning();
  }, PollLimit, TBoxes::Answer);
  const int acknowledged = rig.BoxesAnswered() - answered;
  if (!appeared) {
    trial.Note = "the program never replaced COM.ini (" + std::to_string(rig.RequestsSent() - before) +
                 " requests, " + std::to_string(acknowledged) + " message(s) acknowledged, " +
                 (rig.ProgramRunning() ? "still running" : rig.Program().Describe()) + ")";
    rig.KillProgram();
    return trial;
  }
  SleepUntil(appeared + killAfterUs.value_or(Uniform(random, ReplacementUs + 100'000)));
  trial.BeforeRename = !temporaries().empty();
  const int64_t killedAt = MonotonicUs();
  rig.KillProgram();
  trial.Applied = trial.BeforeRename || killedAt - appeared < ReplacementUs;

  const std::string now = ReadFileBytes(rig.PortFile());
  trial.Empty = now.empty();
  trial.Torn = !trial.Empty && now != old && now != rig.Tty() + "\r\n";
  if (trial.Empty || trial.Torn) trial.Note = "COM.ini holds \"" + now + "\"";
  // The next start clears what the killed one left, before its windows appear.
  rig.StartProgram();
  trial.LeftOver = !temporaries().empty();
  if (trial.LeftOver) trial.Note = "left over: " + temporaries().front();
  rig.KillProgram();
  // A start killed that early leaves nothing, but a trial must not count another's leftovers.
  for (auto& name : temporaries()) fs::remove(fs::path(rig.Dir()) / name);
  return trial;
}
