// orvel-unitsim: simulated units served over a pseudo-terminal, for the demo and the end-to-end tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "unitsim/PtyTransport.h"
#include "unitsim/RegisterFile.h"
#include "unitsim/SimBus.h"
#include "unitsim/UnitSimOptions.h"

namespace {

int gSignalPipe[2] = {-1, -1};

// Does only one write, which is safe inside a handler; errno is saved and restored so the
// interrupted code still sees its own value.
void OnSignal(int signal) {
  const int saved = errno;
  const char code = char(signal);
  (void)!write(gSignalPipe[1], &code, 1);
  errno = saved;
}

// Both ends are made non-blocking so the handler never stalls and the drain loop in main stops
// once the pipe is empty. SIGPIPE is ignored so a write to a closed reader returns an error
// instead of ending the process.
bool InstallSignals() {
  if (pipe(gSignalPipe) != 0) return false;
  for (int fd : gSignalPipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGUSR1})
    if (sigaction(s, &action, nullptr) != 0) return false;
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// With --units, exactly the listed addresses become units, and every unit the register file sets
// up must be among them. Without --units, the register file's units are used, and with neither
// only unit 1 is made. The command-line settings are applied afterwards, so they override what the
// register file set. --slow and faults must name units that exist.
void BuildUnits(const TUnitSimOptions& options, TSimBus& bus) {
  std::vector<TUnitSetup> setups;
  if (!options.Registers.empty()) setups = LoadRegisterFile(options.Registers);
  auto setupFor = [&](uint8_t address) -> const TUnitSetup* {
    for (auto& s : setups)
      if (s.Address == address) return &s;
    return nullptr;
  };
  if (!options.Units.empty()) {
    for (auto& s : setups) {
      bool listed = false;
      for (auto a : options.Units) listed = listed || a == s.Address;
      if (!listed)
        throw EUsage(options.Registers + ":" + std::to_string(s.Line) + ": sets up unit " +
                     std::to_string(s.Address) + ", which --units leaves out");
    }
    for (auto address : options.Units) {
      auto& unit = bus.AddUnit(address);
      if (auto* s = setupFor(address)) s->ApplyTo(unit);
    }
  } else if (!setups.empty()) {
    for (auto& s : setups) s.ApplyTo(bus.AddUnit(s.Address));
  } else {
    bus.AddUnit(1);
  }
  if (options.DropGapUs) bus.SetDropGapUs(*options.DropGapUs);
  for (auto* unit : bus.Units()) {
    // The delay replaces a register-file value only when given, while jitter and reply header are
    // always overwritten.
    if (options.DelayUs) unit->ReplyDelayUs = *options.DelayUs;
    unit->ReplyJitterUs = options.JitterUs;
    unit->ReplyHeader = options.ReplyHeader;
  }
  for (auto [address, gapUs] : options.SlowUnits) {
    auto* unit = bus.FindUnit(address);
    if (!unit) throw EUsage("--slow: there is no unit at address " + std::to_string(address));
    unit->SlowGapUs = gapUs;
  }
  for (auto& f : options.Faults) {
    auto* unit = bus.FindUnit(f.Address);
    if (!unit) throw EUsage(f.Text + ": there is no unit at address " + std::to_string(f.Address));
    unit->AddFault(f.Fault);
  }
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteState(const std::string& path, TSimBus& bus) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    // The bus lock is held for the rest of the block, so the units are not changed while they are
    // written.
    auto lock = bus.Lock();
    const auto all = bus.Units();
    WriteUnitState(out, std::vector<const TSimUnit*>(all.begin(), all.end()));
    // A failed write returns before the rename, so the previous state file stays as it was.
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Receives the bus's reply bytes and writes each to the pty master; the time argument is unused.
// Only the first lost byte is reported.
class TPtyHost : public TSimHost {
 public:
  explicit TPtyHost(TPtyTransport& pty) : pty_(pty) {}
  void HostReceive(uint8_t byte, int64_t) override {
    if (!pty_.Write(byte) && !warned_) {
      std::fprintf(stderr, "orvel-unitsim: the terminal's buffer is full; reply bytes are lost\n");
      warned_ = true;
    }
  }

 private:
  TPtyTransport& pty_;
  bool warned_ = false;
};

// Code 2 marks a bad command line and adds the help hint; code 1 is a runtime failure.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "orvel-unitsim: %s\n", message.c_str());
  if (code == 2) std::fprintf(stderr, "Try 'orvel-unitsim --help'.\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  TUnitSimOptions options;
  try {
    options = ParseUnitSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsage& e) {
    return Fail(2, e.what());
  }
  if (options.Help) {
    std::fputs(UnitSimHelp().c_str(), stdout);
    return 0;
  }

  TSimBus bus;
  TSimSteadyClock clock(options.MonotonicTimes);
  bus.SetClock(&clock);
  try {
    BuildUnits(options, bus);
  } catch (const ERegisterFile& e) {
    return Fail(2, e.what());
  } catch (const EUsage& e) {
    return Fail(2, e.what());
  }

  std::FILE* trace = nullptr;
  if (!options.Trace.empty()) {
    trace = std::fopen(options.Trace.c_str(), "w");
    if (!trace) return Fail(2, "cannot write the trace file " + options.Trace + ": " + std::strerror(errno));
    // Each frame is written as one JSON line and flushed at once, so a reader following the file
    // sees it without delay.
    bus.OnTrace = [trace](const TWireFrame& frame) {
      std::fputs(WireFrameJson(frame).c_str(), trace);
      std::fputc('\n', trace);
      std::fflush(trace);
    };
  }
  if (!InstallSignals()) return Fail(1, std::string("cannot install the signal handlers: ") + std::strerror(errno));

  int exitCode = 0;
  try {
    TPtyTransport pty;
    if (!options.Link.empty()) {
      try {
        pty.CreateLink(options.Link);
      } catch (const EPty& e) {
        return Fail(2, e.what());
      }
    }
    // The slave path goes to stdout first, flushed, so the caller knows which terminal to open.
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);

    TPtyHost host(pty);
    bus.AttachHost(&host);
    std::vector<uint8_t> buffer(4096);
    bool running = true;
    while (running) {
      // Runs what is due, then sleeps in ppoll until the next due time, input or a signal. A
      // negative NextDueUs means nothing is scheduled: wait stays null and ppoll blocks until
      // input or a signal.
      bus.RunDue(clock.NowUs());
      const int64_t next = bus.NextDueUs();
      timespec timeout{};
      timespec* wait = nullptr;
      if (next >= 0) {
        // A past deadline is clamped to zero, so ppoll returns at once. Example: due at 1500, now
        // 1200, gives 300 µs: tv_sec 0, tv_nsec 300000.
        const int64_t us = std::max<int64_t>(0, next - clock.NowUs());
        timeout.tv_sec = us / 1'000'000;
        timeout.tv_nsec = long(us % 1'000'000) * 1000;
        wait = &timeout;
      }
      pollfd fds[2] = {{pty.MasterFd(), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
      if (ppoll(fds, 2, wait, nullptr) < 0) {
        if (errno == EINTR) continue;
        throw EPty(std::string("poll: ") + std::strerror(errno));
      }
      if (fds[1].revents & POLLIN) {
        char code;
        // Reads every queued byte, because several signals may arrive before one wake-up.
        while (read(gSignalPipe[0], &code, 1) == 1) {
          if (code == SIGUSR1 && !options.State.empty() && !WriteState(options.State, bus))
            std::fprintf(stderr, "orvel-unitsim: cannot write the state file %s\n", options.State.c_str());
          if (code == SIGINT || code == SIGTERM) running = false;
        }
      }
      if (fds[0].revents & POLLIN) {
        const size_t n = pty.Read(buffer.data(), buffer.size());
        if (n) bus.HostWrite(buffer.data(), n, !pty.LineMatches());
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // Our own slave descriptor keeps the terminal up, so this is a real failure, not a closed port.
        throw EPty("the pseudo-terminal hung up");
      }
    }
    bus.DetachHost(&host);
  } catch (const EPty& e) {
    exitCode = Fail(1, e.what());
  }
  // Also runs after a pty failure, so the final state is still saved.
  if (!options.State.empty() && !WriteState(options.State, bus))
    std::fprintf(stderr, "orvel-unitsim: cannot write the state file %s\n", options.State.c_str());
  if (trace) std::fclose(trace);
  return exitCode;
}
