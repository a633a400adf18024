// Serial device servers that misbehave (bench/hostile-server.py on loopback), tried on the real program:
// for each kind, orvel-control started on a display of its own with the server's name in COM.ini, and
// what an operator meets: the most memory the program held, its CPU while the server misbehaved and while
// its message waited, how long the menu takes to open afterwards, the message (a screenshot of the screen,
// kept), and whether a rescan finds the unit once a good server (ser2net in front of orvel-unitsim) is
// back under the same name. Not a pass/fail test; the faults are tested on the serial level.
//
//   orvel-hostile-trials [--shots DIR] [KIND...]      (default: every kind)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/OperatorRig.h"

namespace {

using namespace std::chrono_literals;

struct TKind {
  const char* Name;
  std::vector<std::string> Server;  // the hostile server's mode and options
  std::string Host = "127.0.0.1";   // as COM.ini names it
  TMilliseconds Watch = 20s;        // how long it may take for a message to come
};

// The names refer to a good server: they must not reach it.
const std::vector<TKind> Kinds = {
    {"good", {"relay"}, "127.0.0.1", 10s},  // for comparison: no box but the poll's, if any
    {"flood", {"flood-unread"}},
    {"flood-100k", {"flood-unread", "--rate", "100000"}},
    {"flood-read", {"flood-read"}},
    {"shut-window", {"toggle-unread", "--rate", "600"}, "127.0.0.1", 40s},
    {"refused-settings", {"refuse-settings"}},
    {"silent-option", {"silent-option"}},
    {"name-decimal", {"relay"}, "2130706433"},
    {"name-hex", {"relay"}, "0x7f.1"},
    {"name-short", {"relay"}, "127.1"},
    {"name-nul", {"relay"}, std::string("127.0.0.1\0evil", 14)},
};

uint16_t PortOf(const std::string& name) { return uint16_t(std::stoi(name.substr(name.rfind(':') + 1))); }

std::unique_ptr<TChildProcess> StartServer(const std::string& directory, std::vector<std::string> arguments,
                                           uint16_t port, const std::string& log) {
  arguments.insert(arguments.begin(), SourceDir() + "/bench/hostile-server.py");
  arguments.insert(arguments.end(), {"--port", std::to_string(port)});
  auto server = std::make_unique<TChildProcess>(TChildProcess::TOptions{"/usr/bin/python3", arguments, directory, {}, log});
  WaitUntil([&] { return ListeningOnLoopback(port, server->Pid()); }, 10s);
  return server;
}

// From the release of a click on the menu to its list on the screen, in milliseconds; -1 when it did
// not open.
double MenuLatencyMs(TOperatorRig& rig) {
  const size_t before = rig.ProgramWindows().size();
  const int64_t start = rig.OpenMenu();
  const bool opened = WaitUntil([&] { return rig.ProgramWindows().size() > before; }, 10s);
  const double ms = (MonotonicUs() - start) / 1000.0;
  rig.CloseMenu();
  return opened ? ms : -1;
}

void Trial(const TKind& kind, const std::string& shots) {
  TOperatorRig rig;
  rig.StartSimulator({"--units", "3"});
  TSer2net& good = rig.StartServer();
  const uint16_t port = FreeLoopbackPort();
  const std::string serverLog = rig.Dir() + "/server.log", relayLog = rig.Dir() + "/relay.log";
  const std::vector<std::string> relay = {"relay", "--to", std::to_string(PortOf(good.Rfc2217Name()))};
  auto server = StartServer(rig.Dir(), kind.Server.front() == "relay" ? relay : kind.Server, port,
                            kind.Server.front() == "relay" ? relayLog : serverLog);
  WriteFileBytes(rig.PortFile(), "rfc2217://" + kind.Host + ":" + std::to_string(port) + "\r\n");

  rig.StartProgram();
  const int64_t start = MonotonicUs();
  const double cpuStart = rig.ProgramCpuSeconds();
  const bool boxed = rig.Await([] { return false; }, kind.Watch, TBoxes::Stop);
  const double seconds = (MonotonicUs() - start) / 1e6;
  const std::string shot = shots + "/" + kind.Name + ".png";
  rig.X().Screenshot(shot);
  // At least the first five seconds, however soon the box came.
  WaitUntil([&] { return MonotonicUs() - start >= 5'000'000; }, 6s);
  const double cpuDuring = (rig.ProgramCpuSeconds() - cpuStart) / ((MonotonicUs() - start) / 1e6);
  const double cpuWaiting = rig.ProgramCpuShare(3000ms);
  const long peak = rig.ProgramPeakKiB();
  // What the server saw of the program before the recovery below (for a name, a good server: nothing).
  const std::string seenLog = kind.Server.front() == "relay" ? relayLog : serverLog;
  std::string log = std::filesystem::exists(seenLog) ? ReadFileBytes(seenLog) : "";
  std::replace(log.begin(), log.end(), '\n', ';');
  rig.DismissUntilIdle();
  const double menu = MenuLatencyMs(rig);

  // A good server back under the same name; a name the program refuses stays refused.
  const bool refusedName = kind.Host != "127.0.0.1";
  bool recovered = false;
  const int answered = rig.BoxesAnswered();
  if (!refusedName) {
    server->Signal(SIGTERM);
    server->WaitForExit(5000ms);
    server = StartServer(rig.Dir(), relay, port, relayLog);
    rig.MarkPortFile();
    recovered = rig.Rescan() && rig.AwaitPollEnd(60'000ms, TBoxes::Answer);
  }
  const int acknowledged = rig.BoxesAnswered() - answered;

  std::printf("%-17s box %s after %5.1f s | CPU %5.1f %% over the start, %4.1f %% with the box up | peak %6.1f MiB | "
              "menu %6.0f ms | rescan with a good server: %s%s\n",
              kind.Name, boxed ? "shown" : "NONE ", seconds, 100 * cpuDuring, 100 * cpuWaiting, peak / 1024.0, menu,
              refusedName ? "(the name stays refused)" : recovered ? "unit found" : "NOT FOUND",
              acknowledged ? (" (" + std::to_string(acknowledged) + " box(es) answered)").c_str() : "");
  std::printf("%-17s screen: %s; server: %s\n", "", shot.c_str(), log.c_str());
  std::fflush(stdout);
  rig.KillProgram();
}

}  // namespace

int main(int argc, char** argv) {
  std::string shots = std::filesystem::temp_directory_path() / "orvel-hostile-trials";
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--shots") && i + 1 < argc)
      shots = argv[++i];
    else
      wanted.push_back(argv[i]);
  }
  std::filesystem::create_directories(shots);
  for (const TKind& kind : Kinds) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), kind.Name) == wanted.end()) continue;
    Trial(kind, shots);
  }
  return 0;
}
