// orvel-ctl end to end against orvel-unitsim on a pseudo-terminal: on a port of its own, and through the
// running orvel-control on a private X display, where what it changes shows on the panel and every change
// anyone makes reaches a watcher. The simulator's registers and its wire trace tell what reached the units.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <sstream>

#include "control/ControlPlaces.h"
#include "link/Frame.h"
#include "link/RegisterMap.h"
#include "settings/Parameters.h"
#include "settings/SettingsFile.h"
#include "tests/e2e/EndToEndSupport.h"
#include "unitsim/SimTrace.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

struct TCtl {
  int Exit = -1;
  std::string Out, Err;
};

// The user's runtime folder of the test: the rig's X session gives its programs this one.
std::string Runtime(const std::string& dir) { return dir + "/xdg-runtime"; }

TChildProcess::TOptions CtlOptions(const std::string& dir, const std::vector<std::string>& args, const std::string& name) {
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>\"$CTL_ERR\"", BinDir() + "/orvel-ctl"};
  shell.insert(shell.end(), args.begin(), args.end());
  ::mkdir(Runtime(dir).c_str(), 0700);
  return {"/bin/sh", shell, dir, {"XDG_RUNTIME_DIR=" + Runtime(dir), "CTL_ERR=" + dir + "/" + name + ".err"},
          dir + "/" + name + ".out"};
}

TCtl Ctl(const std::string& dir, const std::vector<std::string>& args, const std::string& name = "ctl") {
  TChildProcess ctl(CtlOptions(dir, args, name));
  TCtl result;
  if (!ctl.WaitForExit(120s) || !ctl.Exited()) {
    ADD_FAILURE() << "orvel-ctl did not end: " << ctl.Describe();
    return result;
  }
  return {ctl.ExitCode(), ReadFileBytes(dir + "/" + name + ".out"), ReadFileBytes(dir + "/" + name + ".err")};
}

std::string Show(const TCtl& c) { return "exit " + std::to_string(c.Exit) + "\n" + c.Out + c.Err; }

// On a machine too busy for the simulator a reply now and then comes after the 60 ms its request waits (the
// pseudo-terminal may hand the request on late, which the simulator's trace cannot show), and orvel-ctl
// rightly says the unit did not answer (exit 1). Such a run is tried again as an operator would, three times
// at most; any other failure stands.
TCtl CtlUnlessLate(const std::string& dir, const std::vector<std::string>& args) {
  TCtl c;
  for (int attempt = 0; attempt < 3; ++attempt) {
    c = Ctl(dir, args);
    if (c.Exit != 1 || c.Err.find(" did not answer ") == std::string::npos) return c;
    std::printf("a unit did not answer in time on a busy machine (%s): tried again\n", c.Err.c_str());
  }
  return c;
}

// The registers of `unit` in the simulator's state file.
std::map<int, int> Registers(const std::string& state, int unit) {
  std::map<int, int> registers;
  std::istringstream in(state);
  std::string line;
  bool inUnit = false;
  while (std::getline(in, line)) {
    if (line.rfind("unit ", 0) == 0) inUnit = std::stoi(line.substr(5)) == unit;
    if (inUnit && line.rfind("0x", 0) == 0) registers[std::stoi(line.substr(0, 4), nullptr, 16)] = std::stoi(line.substr(7, 4), nullptr, 16);
  }
  return registers;
}

// The rig's simulator ends and writes its units' registers.
std::string EndAndState(TOperatorRig& rig) {
  Terminate(rig.Simulator());
  return ReadFileBytes(rig.Dir() + "/units.txt");
}

// The host's requests from `from` on as operations: a set (the click's five requests, or its first three
// when the read went unanswered) or a get (the poll's twelve reads); anything else, or an operation cut
// into by another, is named with where it stands.
::testing::AssertionResult WholeOperations(const std::vector<TTracedFrame>& trace, size_t from, int& sets, int& gets) {
  std::vector<std::vector<uint8_t>> r;
  for (size_t i = from; i < trace.size(); ++i)
    if (trace[i].FromHost) r.push_back(trace[i].Bytes);
  auto is = [&](size_t i, uint8_t command, std::vector<uint8_t> data) {
    return i < r.size() && r[i][FrameCommandOffset] == command &&
           std::vector<uint8_t>(r[i].begin() + FrameDataOffset, r[i].end() - 2) == data;
  };
  sets = gets = 0;
  for (size_t i = 0; i < r.size();) {
    const uint8_t reg = r[i].size() > size_t(FrameDataOffset) ? r[i][FrameDataOffset] : 0;
    if (is(i, cmdSelect, {reg, 0, 0, 0}) && is(i + 1, cmdSelect, {reg, 0, 0, 0}) && is(i + 2, cmdRead, {1})) {
      // A set whose read went unanswered writes nothing, as a click.
      const bool written = is(i + 3, cmdSelect, {reg, 0, 0, 0}) && i + 4 < r.size() && r[i + 4][FrameCommandOffset] == cmdWrite;
      i += written ? 5 : 3;
      ++sets;
      continue;
    }
    bool get = true;
    for (int n = 1; n <= 12 && get; ++n)
      get = is(i + 2 * (n - 1), cmdSelect, {IndicatorRegisters[n], 0, 0, 0}) && is(i + 2 * n - 1, cmdRead, {1});
    if (!get) return ::testing::AssertionFailure() << "request " << i << " begins no whole operation: " << HexBytes(r[i]);
    i += 24;
    ++gets;
  }
  return ::testing::AssertionSuccess();
}

using CtlDirect = ::testing::Test;

TEST(CtlDirect, OnAPortOfItsOwnEveryCommandReachesTheUnitsAndEveryFailureHasItsStatus) {
  TOperatorRig rig;
  const std::string dir = rig.Dir(), tty = rig.Tty(), data = dir + "/data";
  rig.StartSimulator();
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", tty, "--data-dir", data});
    return CtlUnlessLate(dir, args);
  };

  const TCtl scan = ctl({"scan"});
  EXPECT_EQ(scan.Exit, 0) << Show(scan);
  EXPECT_EQ(scan.Out.substr(0, scan.Out.find("\n\n")),
            "unit 3\n"
            "        K1   K2   K3   K4\n"
            "bars    off  on   off  on\n"
            "logo1   on   on   off  off\n"
            "logo2   on   off  off  off\n"
            "titles  off  off  off  off  button off\n"
            "aux     off  off  off  off  button off");
  EXPECT_NE(scan.Out.find("unit 7\n"), std::string::npos) << scan.Out;
  EXPECT_FALSE(fs::exists(data + "/Status3.log")) << "a scan writes nothing";

  const TCtl set = ctl({"--json", "set", "3", "K3", "logo2", "on"});
  EXPECT_EQ(set.Exit, 0) << Show(set);
  EXPECT_EQ(set.Out, "{\"unit\":3,\"channel\":\"K3\",\"row\":\"logo2\",\"on\":true,\"written\":2,\"exit\":0,\"errors\":[]}\n");
  const TCtl titles = ctl({"titles", "3", "on", "--channels", "K2,K4"});
  EXPECT_EQ(titles.Exit, 0) << Show(titles);
  EXPECT_EQ(ReadFileBytes(data + "/Status3.log"), "0 1 0 1 0 0 0 0 1 0 \r\n");
  const TCtl get = ctl({"get", "3"});
  EXPECT_NE(get.Out.find("logo2   on   off  on   off\ntitles  off  on   off  on   button on\n"), std::string::npos)
      << Show(get);
  const TCtl param = ctl({"param", "3", "K2.brightness", "200"});
  EXPECT_EQ(param.Out, "K2.brightness of unit 3: 200 (was 124) (0 to 255, default 128, step 1)\n") << Show(param);

  // Refusals: each one line on standard error, with its status.
  const TCtl range = ctl({"param", "3", "logo1.choice", "9"});
  EXPECT_EQ(range.Exit, 2);
  EXPECT_EQ(range.Err, "orvel-ctl: 9 is outside logo1.choice of unit 3's range, 0 to 7; nothing written\n");
  const TCtl absent = ctl({"get", "5"});
  EXPECT_EQ(absent.Exit, 1);
  EXPECT_EQ(absent.Err, "orvel-ctl: unit 5 did not answer (\"Устройство не подключено\")\n");
  const TCtl unknown = ctl({"switch", "3"});
  EXPECT_EQ(unknown.Exit, 2);
  EXPECT_EQ(std::count(unknown.Err.begin(), unknown.Err.end(), '\n'), 1) << unknown.Err;
  const TCtl noPort = Ctl(dir, {"--port", dir + "/nothing", "get", "3"});
  EXPECT_EQ(noPort.Exit, 3);
  EXPECT_EQ(std::count(noPort.Err.begin(), noPort.Err.end(), '\n'), 1) << noPort.Err;
  const TCtl noProgram = Ctl(dir, {"--data-dir", data, "get", "3"});
  EXPECT_EQ(noProgram.Exit, 3);
  EXPECT_EQ(noProgram.Err.rfind("orvel-ctl: no orvel-control works in " + data + ";", 0), 0u) << noProgram.Err;

  const auto registers = Registers(EndAndState(rig), 3);
  EXPECT_EQ(registers.at(0x8C), 0x02);
  EXPECT_EQ(registers.at(0x74), 1);
  EXPECT_EQ(registers.at(0xB4), 1);
  EXPECT_EQ(registers.at(0x62), 200);
  EXPECT_EQ(registers.at(0x08), 2) << "nothing written after a refusal";
}

TEST(CtlDirect, ABackupOfOneUnitRestoredIntoAnotherMakesItsParametersEqual) {
  TOperatorRig rig;
  const std::string dir = rig.Dir(), tty = rig.Tty();
  // Two units of one kind, as they leave the factory; unit 3 then set up by hand.
  rig.StartSimulator({"--units", "3,7"});
  for (std::vector<std::string> set : {std::vector<std::string>{"logo1.x", "40"}, {"K2.brightness", "200"},
                                       {"K3.vtr", "1"}, {"K4.saturation", "+"}}) {
    const TCtl param = CtlUnlessLate(dir, {"--port", tty, "param", "3", set[0], set[1]});
    ASSERT_EQ(param.Exit, 0) << Show(param);
  }
  const TCtl backup = CtlUnlessLate(dir, {"--port", tty, "backup", "3", "unit3.json"});
  EXPECT_EQ(backup.Exit, 0) << Show(backup);
  EXPECT_EQ(ParseSettings(ReadFileBytes(dir + "/unit3.json")).Parameters.size(), size_t(ParameterCount));
  const TCtl restore = CtlUnlessLate(dir, {"--port", tty, "--json", "restore", "7", "unit3.json"});
  EXPECT_EQ(restore.Exit, 0) << Show(restore);
  // Four differ; on a busy machine a reply that comes late can make one more look different, which is then
  // written all the same.
  EXPECT_NE(restore.Out.find("\"refused\":0,\"not_answered\":0"), std::string::npos) << restore.Out;
  EXPECT_EQ(restore.Out.find("\"written\":0,"), std::string::npos) << restore.Out;

  const std::string state = EndAndState(rig);
  const auto three = Registers(state, 3), seven = Registers(state, 7);
  for (int node : ParameterNodes()) {
    const int code = *SettingsNodes()[node].Register;
    EXPECT_EQ(seven.at(code), three.at(code)) << SettingsNodes()[node].Name;
  }
}

// The running program on a display of its own, its poll over; ctl's runtime folder is the program's.
struct CtlThroughTheProgram : TRigTest {
  void StartBoth() {
    rig.StartSimulator();
    rig.WritePortFile(rig.Tty());
    TChildProcess& p = rig.StartProgram();
    ASSERT_TRUE(rig.AwaitPollEnd(120s)) << "the poll did not finish\n" << p.Describe() << "\n"
                                         << p.Output() << "\non the screen:" << rig.DescribeScreen();
  }
  // The colour at the middle of unit 3's indicator (row, channel) on the screen.
  QRgb IndicatorColour(int row, int channel) {
    const std::string picture = dir + "/main.png";
    if (!rig.X().Screenshot(picture, rig.MainWindow())) return 0;
    const auto centre = rig.IndicatorCentre(row, channel);
    return QImage(QString::fromStdString(picture)).pixel(centre.X, centre.Y);
  }
};

TEST_F(CtlThroughTheProgram, CommandsGoThroughItsQueueTheIndicatorTurnsGreenAndAWatcherSeesEveryChange) {
  StartBoth();
  TChildProcess watch(CtlOptions(dir, {"watch"}, "watch"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir + "/watch.out") || !watch.Running(); }, 10s));

  const TCtl set = Ctl(dir, {"set", "3", "K1", "bars", "on"});
  EXPECT_EQ(set.Exit, 0) << Show(set);
  EXPECT_TRUE(WaitUntil([&] { return qGreen(IndicatorColour(irColourBars, 1)) > 200 && qRed(IndicatorColour(irColourBars, 1)) < 60; }, 10s))
      << "the indicator did not turn green";
  // The program is found by the port it holds too.
  const TCtl get = Ctl(dir, {"--port", rig.Tty(), "get", "3"});
  EXPECT_EQ(get.Exit, 0) << Show(get);
  EXPECT_EQ(get.Out.find("bars    on   on "), std::string("unit 3\n        K1   K2   K3   K4\n").size()) << get.Out;

  // The operator switches K2's colour bars off.
  rig.ClickIndicator(irColourBars, 2);
  const std::string operatorLine = "{\"unit\":3,\"what\":\"indicator\",\"channel\":\"K2\",\"row\":\"bars\",\"on\":false,\"by\":\"operator\"}";
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(dir + "/watch.out").find(operatorLine) != std::string::npos; }, 20s))
      << ReadFileBytes(dir + "/watch.out");
  EXPECT_EQ(ReadFileBytes(dir + "/watch.out").find(
                "{\"unit\":3,\"what\":\"indicator\",\"channel\":\"K1\",\"row\":\"bars\",\"on\":true,\"by\":\"orvel-ctl\"}"),
            size_t(0))
      << ReadFileBytes(dir + "/watch.out");
  const TCtl param = Ctl(dir, {"param", "3", "K2.contrast", "+"});
  EXPECT_EQ(param.Exit, 0) << Show(param);
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(dir + "/watch.out").find("\"name\":\"K2.contrast\",\"value\":129") != std::string::npos; }, 10s));

  // A second program on the port the first holds is refused, naming the holder.
  const std::string other = dir + "/other";
  fs::create_directories(other);
  WriteFileBytes(other + "/COM.ini", rig.Tty() + "\r\n");
  auto options = rig.ProgramOptions();
  options.WorkingDirectory = other;
  options.OutputFile = other + "/program.out";
  TChildProcess second(rig.X().On(options));
  std::vector<TOperatorRig::TWindow> boxes;
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = rig.MessageBoxes(second.Pid())).empty() || !second.Running(); }, 60s) &&
              !boxes.empty())
      << "no refusal: " << second.Describe() << "\n" << second.Output();
  const auto box = rig.ReadMessage(boxes.front());
  EXPECT_EQ(box.Text.rfind("Порт " + rig.Tty() + " занят: его использует orvel-control (pid " +
                               std::to_string(rig.ProgramPid()) + ", папка " + FullDataDirectory(dir) + ").",
                           0),
            0u)
      << box.Text;
  rig.Answer(box.Window);
  second.Signal(SIGTERM);
  second.WaitForExit(10s);
  EndProgram(rig);
  watch.Signal(SIGTERM);
  watch.WaitForExit(10s);
  const auto registers = Registers(EndAndState(rig), 3);
  EXPECT_EQ(registers.at(0x4E), 1);
  EXPECT_EQ(registers.at(0x6E), 0);
  EXPECT_EQ(registers.at(0x64), 129);
}

// A client on the control socket, byte by byte.
struct TRawClient {
  int Fd = -1;
  explicit TRawClient(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(Fd);
      Fd = -1;
    }
  }
  ~TRawClient() { Close(); }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  void Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the program closed it
      sent += size_t(n);
    }
  }
  // Everything until the program closes the connection (or `limit` passes).
  std::string UntilClosed(std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    timeval tick{0, 100'000};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::read(Fd, buffer, sizeof buffer);
      if (n == 0) return got;
      if (n > 0) got.append(buffer, size_t(n));
    }
    return got + "<still open>";
  }
};

TEST_F(CtlThroughTheProgram, HostileClientsCostItNothingAndEveryCommandOnTheWireIsWhole) {
  StartBoth();
  const std::string socket = [&] {
    ::setenv("XDG_RUNTIME_DIR", Runtime(dir).c_str(), 1);
    const std::string path = ControlSocketPath(dir);
    ::unsetenv("XDG_RUNTIME_DIR");
    return path;
  }();
  const size_t from = rig.Trace().size();
  {
    TRawClient garbage(socket);
    garbage.Send("hello\n");
    EXPECT_EQ(garbage.UntilClosed(10s).find("{\"exit\":2,\"errors\":[\"line 1, column 1: expected a value\"]"), 0u);
  }
  {
    TRawClient huge(socket);
    huge.Send(std::string(1 << 20, 'x'));
    EXPECT_EQ(huge.UntilClosed(10s).find("{\"exit\":2,\"errors\":[\"the request is longer than 16 KiB\"]"), 0u);
  }
  {
    TRawClient silent(socket);
    EXPECT_EQ(silent.UntilClosed(20s), "") << "a client that says nothing is dropped";
  }
  {
    // Gone before its answer: the operation runs to its end on the wire all the same.
    TRawClient gone(socket);
    gone.Send("{\"command\":[\"set\",\"3\",\"K4\",\"logo1\",\"on\"]}\n");
  }
  std::vector<std::unique_ptr<TRawClient>> crowd;
  for (int i = 0; i < 50; ++i) crowd.push_back(std::make_unique<TRawClient>(socket));
  int refused = 0;
  for (auto& c : crowd) {
    if (c->Fd < 0) continue;
    timeval tick{0, 200'000};
    ::setsockopt(c->Fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char buffer[256];
    refused += ::read(c->Fd, buffer, sizeof buffer) > 0;
  }
  EXPECT_GE(refused, 50 - 16) << "more than sixteen were served at once";
  crowd.clear();

  // Ten scripts at once, each a set and a get: every answer right, and nothing interleaved on the wire.
  std::vector<std::unique_ptr<TChildProcess>> scripts;
  for (int s = 0; s < 10; ++s) {
    const std::string c = std::to_string(s % 4 + 1), on = s < 4 ? "on" : "off";
    scripts.push_back(std::make_unique<TChildProcess>(TChildProcess::TOptions{
        "/bin/sh",
        {"-c", "\"$0\" set 7 K" + c + " logo2 " + on + " >/dev/null; set=$?; \"$0\" get 7 >/dev/null && [ $set = 0 ] && echo done",
         BinDir() + "/orvel-ctl"},
        dir,
        {"XDG_RUNTIME_DIR=" + Runtime(dir)},
        dir + "/script" + std::to_string(s) + ".out"}));
  }
  std::string unanswered;
  for (auto& script : scripts) {
    ASSERT_TRUE(script->WaitForExit(120s));
    // A simulator starved by a busy machine answers late or not at all, and the script is told so; nothing
    // else may go wrong.
    if (script->Output().find(" did not answer ") != std::string::npos)
      unanswered += script->Output();
    else
      EXPECT_EQ(script->Output(), "done\n");
  }
  // At most a few of ten on a starved machine; all of them would be a fault.
  EXPECT_LT(std::count(unanswered.begin(), unanswered.end(), '\n'), 4) << unanswered;

  const TCtl get = CtlUnlessLate(dir, {"get", "7"});
  EXPECT_EQ(get.Exit, 0) << Show(get);
  EndProgram(rig);
  const auto trace = rig.Trace();
  int sets = 0, gets = 0;
  EXPECT_TRUE(WholeOperations(trace, from, sets, gets));
  EXPECT_EQ(sets, 11);
  EXPECT_GE(gets, 11);  // more when the last was tried again
  EXPECT_EQ(Registers(EndAndState(rig), 3).at(0xAC) & 1, 1) << "the set of the client that went";
}

}  // namespace
