// The port dialog and the address dialogs of the real program on the operator rig, against orvel-unitsim
// on pseudo-terminals: the operator's clicks and typing, what the program shows read off the screen, what
// it sent read from the simulators' wire traces.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/Form7.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "panels/Poll.h"
#include "tests/e2e/EndToEndSupport.h"
#include "unitsim/SimTrace.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The texts as a message box shows them: one line each.
std::string Shown(std::string text) {
  std::erase(text, '\r');
  return text;
}

using DialogsEndToEnd = TRigTest;

TEST_F(DialogsEndToEnd, AnUnaddressedUnitIsGivenAddressFiveAndGetsItsPanel) {
  TChildProcess& sim = rig.StartSimulator({"--units", "0"});
  rig.WritePortFile(rig.Tty());
  TChildProcess& program = rig.StartProgram();

  // The poll finds nobody at 1 to 16, the unit at 0, and says so.
  auto message = rig.NextMessage();
  ASSERT_TRUE(message.Window) << program.Describe() << "\n" << program.Output();
  EXPECT_EQ(message.Caption, "Information");
  EXPECT_EQ(message.Text, Shown(TextAddressNotSet));
  EXPECT_FALSE(rig.AddressDialog(0ms)) << "the dialog comes after the message";
  rig.Answer(message.Window);
  // Without a panel the window is as wide as its menu's and its own title need, no narrower.
  const int narrow = rig.MainWidth();
  EXPECT_GT(narrow, 80);

  // Text that is no number, written with Enter: the message, then the text waits selected in the field
  // (the dialog takes the focus back when the box goes), so the number is typed over it.
  const auto dialog = rig.AddressDialog();
  ASSERT_TRUE(dialog);
  rig.Retype(dialog, 104 + 60, 32 + 10, "abc");
  rig.X().Keys("Return");
  message = rig.NextMessage();
  EXPECT_EQ(message.Caption, "ORVEL Control");
  EXPECT_EQ(message.Text, Shown(std::string("'abc' is not a valid integer value\r\n") + TextAddressNotANumber));
  rig.Answer(message.Window);
  ASSERT_TRUE(rig.X().Gone(message.Window, 5s));
  rig.X().Focus(dialog);
  rig.X().Run("xclip", {"-selection", "clipboard", "-i", "/dev/null"});
  rig.X().Keys("ctrl+c");
  EXPECT_EQ(rig.X().Run("xclip", {"-o", "-selection", "clipboard"}), "abc");
  rig.X().Type("5");
  rig.X().Keys("Return");
  const auto confirmation = rig.Confirmation();
  ASSERT_TRUE(confirmation) << "no confirmation";
  EXPECT_TRUE(rig.X().Gone(dialog, 5s));
  const std::vector<std::string> sent = HostFrames(rig.Trace());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "E2 E4 05 00 FF 00 08 00 01 05 39 5C");
  EXPECT_EQ(sent.size(), 16u + 1 + 1) << "the poll's probes of 1 to 16, its probe of 0, then the new address";

  rig.MarkPortFile();
  rig.Click(confirmation, 64 + 37, 48 + 12);  // OK
  EXPECT_TRUE(rig.X().Gone(confirmation, 5s));
  // The poll that finds the unit rewrites COM.ini as its last step.
  ASSERT_TRUE(rig.AwaitPollEnd());
  EXPECT_EQ(rig.MainWidth(), std::max(80 + 91 + 7, narrow)) << "one panel beside the row captions";
  EXPECT_FALSE(rig.NextMessage(1s).Window);
  EndProgram(rig);
  Terminate(sim);

  // After the address: the probes of 1 to 16 again, 5 answering, with its reads in between.
  std::vector<TTracedFrame> afterAddress;
  bool addressed = false;
  for (auto& f : rig.Trace()) {
    EXPECT_TRUE(WellFormed(f));
    if (addressed) afterAddress.push_back(f);
    addressed = addressed || (f.FromHost && f.Bytes[6] == cmdSetAddress);
  }
  ASSERT_FALSE(afterAddress.empty());
  EXPECT_FALSE(afterAddress[0].FromHost) << "the unit's reply to the new address";
  std::vector<std::string> answeredBy;
  for (auto& f : afterAddress)
    if (!f.FromHost) answeredBy.push_back(std::to_string(f.Bytes[3]));
  EXPECT_EQ(answeredBy.size(), 1u + 1 + 24) << "reply, probe of 5 and its 24 reads";
  EXPECT_EQ(std::count(answeredBy.begin() + 1, answeredBy.end(), "5"), 25);
  EXPECT_EQ(HostFrames(afterAddress).size(), 16u + 24);
  EXPECT_NE(ReadFileBytes(dir + "/units.txt").find("\nunit 5\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir + "/COM.ini"), rig.Tty() + "\r\n");
}

TEST_F(DialogsEndToEnd, TheOperatorMovesFromASilentLineToOneWithUnits) {
  TChildProcess& silent = rig.StartSimulator({"--units", "1", "--silent", "1"}, "-silent");
  TChildProcess& units = rig.StartSimulator(DemoUnits(), "-units");
  rig.WritePortFile(rig.Tty("-silent"));
  TChildProcess& program = rig.StartProgram();

  auto message = rig.NextMessage();
  ASSERT_TRUE(message.Window) << program.Describe() << "\n" << program.Output();
  EXPECT_EQ(message.Text, Shown(TextNoUnitAnswers));
  rig.Answer(message.Window);
  ASSERT_TRUE(rig.X().Gone(message.Window, 5s));
  EXPECT_GT(rig.MainWidth(), 80) << "the menu's and the window's titles read whole";

  // The dialog chosen again while it stands behind the main window comes to the front with the focus.
  rig.ChooseMenuEntry(1);
  const auto dialog = rig.PortDialog();
  ASSERT_TRUE(dialog);
  const auto main = rig.MainWindow();
  rig.X().Run("xdotool", {"windowraise", std::to_string(main)});
  rig.X().Focus(main);
  ASSERT_EQ(rig.X().TakingInput({main, dialog}), main);
  rig.ChooseMenuEntry(1);
  EXPECT_TRUE(WaitUntil([&] { return rig.X().TakingInput({main, dialog}) == dialog; }, 5s));
  const auto focused = [&] { return rig.X().Run("xdotool", {"getwindowfocus"}); };
  EXPECT_TRUE(WaitUntil([&] { return focused() == std::to_string(dialog) + "\n"; }, 5s)) << focused();
  rig.Retype(dialog, 64 + 30, 24 + 10, rig.Tty("-units"));
  rig.Click(dialog, 64 + 37, 64 + 10);  // "Выбрать"
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(dir + "/COM.ini") == rig.Tty("-units") + "\r\n"; }, 10s))
      << ReadFileBytes(dir + "/COM.ini");
  // The poll on the new line finds both units and closes the dialog.
  EXPECT_TRUE(rig.Await([&] { return rig.X().Gone(dialog, 0ms); }));
  EXPECT_TRUE(rig.Await([&] { return rig.MainWidth() == 80 + 2 * 91 + 7; }, 10s)) << rig.MainWidth();
  EXPECT_FALSE(rig.NextMessage(1s).Window);
  EndProgram(rig);
  Terminate(silent);
  Terminate(units);

  EXPECT_EQ(HostFrames(rig.Trace("-silent")).size(), 17u) << "only the start-up's poll on the silent line";
  const auto onUnits = rig.Trace("-units");
  EXPECT_EQ(HostFrames(onUnits).size(), 16u + 2 * 24);
  for (auto& f : onUnits) EXPECT_TRUE(WellFormed(f));
}

TEST_F(DialogsEndToEnd, APulledAdapterIsReportedAndTheSamePortBringsThePanelsBack) {
  rig.StartSimulator();
  rig.WritePortFile(rig.Tty());
  TChildProcess& program = rig.StartProgram();

  // The terminal goes away in the middle of the poll, while unit 3's switches are read.
  ASSERT_TRUE(WaitUntil([&] { return HostFrames(rig.Trace()).size() >= 6 || !program.Running(); }, 60s));
  rig.PullSimulator();
  ASSERT_FALSE(rig.SimulatorRunning());
  // The port's error, as the failed transfers report it (the receiver's read and the poll's next
  // request may each have their say), and the reply timer of the last request, which ran out meanwhile.
  // A box that opens while another is open stands on top of it: each is answered as it comes up.
  int reports = 0, portErrors = 0;
  for (auto message = rig.NextMessage(); message.Window; message = rig.NextMessage(1500ms)) {
    ASSERT_LT(++reports, 8) << "the program keeps reporting";
    // The port's error with the system's reason, or the notice that the device went and will be taken
    // back by itself when it returns.
    const bool portError = message.Caption == "ORVEL Control" &&
                           (message.Text.find("(errno: ") != std::string::npos ||
                            message.Text.find("(win error code: ") != std::string::npos ||
                            message.Text.find("потеряна") != std::string::npos);
    const bool noReply = message.Caption == "Information" && message.Text == TextNotConnected;
    EXPECT_TRUE(portError || noReply) << message.Caption << ": " << message.Text;
    portErrors += portError;
    rig.Answer(message.Window);
  }
  ASSERT_GE(portErrors, 1) << program.Describe() << "\n" << program.Output();
  // Idle meanwhile: waiting for the operator costs no CPU.
  const double before = program.CpuSeconds();
  std::this_thread::sleep_for(1000ms);
  EXPECT_LT(program.CpuSeconds() - before, 0.5);
  ASSERT_TRUE(program.Running()) << program.Describe() << "\n" << program.Output();

  // The adapter is back under the same name; the operator chooses it again (the program also watches for
  // it and takes it back by itself: whichever comes first opens the port and polls, once).
  rig.StartSimulator();
  rig.ChooseMenuEntry(1);
  const auto dialog = rig.PortDialog();
  ASSERT_TRUE(dialog);
  rig.Click(dialog, 64 + 37, 64 + 10);  // "Выбрать", with the name it shows
  EXPECT_TRUE(rig.Await([&] { return rig.X().Gone(dialog, 0ms); }));
  EXPECT_TRUE(rig.Await([&] { return rig.MainWidth() == 80 + 2 * 91 + 7; }, 10s)) << rig.MainWidth();
  // The program may have found the device back by itself before the press; then it says so, once.
  if (auto back = rig.NextMessage(1s); back.Window) {
    EXPECT_NE(back.Text.find("снова доступен"), std::string::npos) << back.Caption << ": " << back.Text;
    rig.Answer(back.Window);
    EXPECT_FALSE(rig.NextMessage(1s).Window);
  }
  EndProgram(rig);
  Terminate(rig.Simulator());
  // The second simulator's trace: a whole poll finding 3 and 7.
  EXPECT_EQ(HostFrames(rig.Trace()).size(), 16u + 2 * 24);
  EXPECT_EQ(ReadFileBytes(dir + "/COM.ini"), rig.Tty() + "\r\n");
}

}  // namespace
