// The main window's start-up on the simulated ports: the port list, "COM.ini" read or created, the port
// opened, the width set and the poll run; and every way that can go wrong.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <algorithm>
#include <functional>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/PortFile.h"
#include "panels/Form3.h"
#include "panels/Poll.h"
#include "panels/PanelButton.h"
#include "panels/UnitPanels.h"
#include "tests/support/ProgramRig.h"
#include "toolkit/AtomicFile.h"
#include "toolkit/Exceptions.h"

namespace {

// The exact message the start-up shows when the port it tries to open does not exist on the
// platform. Every test below whose port is absent uses it, such as COM5 or a name taken from a
// malformed port file.
const std::string OpenFailedNotFound = "Unable to open com port (win error code: 2)";

// Reads the port dialog's combo box item by item, so the result keeps the order the operator sees.
std::vector<std::string> PortList(TProgramRig& rig) {
  std::vector<std::string> names;
  auto* box = rig.Windows->Form8->ComboBox1;
  for (int i = 0; i < box->count(); ++i) names.push_back(box->itemText(i).toStdString());
  return names;
}

// Every file in the working directory other than the images.
std::vector<std::string> WorkingFiles() {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename() != "Bmp") names.push_back(entry.path().filename().string());
  // Sorted because directory_iterator yields entries in no fixed order, and the expected vectors
  // are written sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// A start-up that stopped before the poll: the one error shown, nothing sent, the window at design width.
void ExpectStoppedBeforeThePoll(TProgramRig& rig, const std::string& error) {
  // ASSERT rather than EXPECT, so the [0] lookups below never read into an empty list. On failure
  // every shown text is printed.
  ASSERT_EQ(rig.Tk.Messages().size(), 1u) << ::testing::PrintToString(rig.MessageTexts());
  EXPECT_EQ(rig.Tk.Messages()[0].Text, error);
  EXPECT_EQ(rig.Tk.Messages()[0].Caption, "ORVEL Control");
  EXPECT_EQ(rig.Tk.Messages()[0].Kind, TMessageKind::mkError);
  EXPECT_FALSE(rig.Form1().ComPort1.Connected());
  EXPECT_TRUE(rig.Requests().empty());
  // The window keeps its design width because no poll ran to size it to answering units.
  EXPECT_EQ(rig.Form1().Width(), TForm1::DesignWidth);
  EXPECT_EQ(FoundCount, 0);
  // PollActive and the poll window's visibility together show that no poll was begun or left
  // half-running.
  EXPECT_FALSE(PollActive());
  EXPECT_FALSE(rig.Windows->Form3->isVisible());
  // The operator can still choose another port.
  EXPECT_TRUE(rig.Form1().Com1->isEnabled());
  // The port entry and N3 must both stay enabled, so the operator can recover from the error
  // without restarting.
  EXPECT_TRUE(rig.Form1().N3->isEnabled());
}

TEST(StartUp, WithoutPortFileTakesTheFirstListedPortAndRemembersIt) {
  TProgramRig rig;
  rig.Platform.AddPort("COM3");
  // The scratch directory starts without a port file, so the file seen afterwards was created by
  // the start-up.
  ASSERT_FALSE(FileExists("COM.ini"));
  rig.Start();

  EXPECT_EQ(PortList(rig), (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(ReadFileBytes("COM.ini"), "COM1\r\n");
  EXPECT_EQ(rig.Form1().ComPort1.Port(), "COM1");
  EXPECT_TRUE(rig.Form1().ComPort1.Connected());
  // COM1, the first listed port, is the one open port. COM3 was seen for the list but not kept
  // open.
  EXPECT_NE(rig.Platform.Device("COM1"), nullptr);
  EXPECT_EQ(rig.Platform.Device("COM3"), nullptr) << "probing a port must not leave it open";
  // Nothing answered: the poll ran on COM1 and left the window showing only the row captions.
  EXPECT_EQ(rig.Form1().Width(), rig.Form1().NarrowestWidth());
  // No unit was added on COM1, so the single message is the poll's, and no error comes before it.
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Text, TextNoUnitAnswers);
  EXPECT_EQ(rig.Requests().size(), 17u) << "addresses 1 to 16 and the unaddressed unit";
  // Only the port file is written. A poll that finds nothing leaves no other file behind.
  EXPECT_EQ(WorkingFiles(), (std::vector<std::string>{"COM.ini"}));
}

TEST(StartUp, PortListHoldsCom1ToCom10InNumberOrderThenTheAdapters) {
  // The rig's own port is named COM10 here, so the list holds the five added names plus COM10.
  TProgramRig rig("COM10");
  for (const char* name : {"/dev/ttyUSB0", "COM2", "/dev/ttyACM0", "COM1", "COM9"})
    rig.Platform.AddPort(name);
  WriteFileBytes("COM.ini", "COM2\r\n");
  rig.Start();

  // COM names sort by their number, so COM10 follows COM9 rather than COM1. The two adapters keep
  // the order they were added in, although by plain text /dev/ttyACM0 would come first.
  EXPECT_EQ(PortList(rig),
            (std::vector<std::string>{"COM1", "COM2", "COM9", "COM10", "/dev/ttyUSB0", "/dev/ttyACM0"}));
  for (const char* name : {"COM1", "COM9", "COM10", "/dev/ttyUSB0", "/dev/ttyACM0"})
    EXPECT_EQ(rig.Platform.Device(name), nullptr) << name;
  // Only the port named by the file stays open. Every other listed name was closed again or never
  // opened.
  EXPECT_NE(rig.Platform.Device("COM2"), nullptr);
}

TEST(StartUp, PortFileNamesThePortWhateverTheListHolds) {
  struct TCase {
    const char* PortFile;
    const char* Port;
  };
  // "com3" is not in the list (device names compare without regard to case), yet opens all the same.
  for (TCase c : {TCase{"COM3\r\n", "COM3"}, TCase{"com3\r\n", "com3"},
                  TCase{"/tmp/orvel-tty\r\n", "/tmp/orvel-tty"}}) {
    SCOPED_TRACE(c.Port);
    TProgramRig rig;
    rig.AddUnit(2);  // on COM1, which must stay untouched
    // For the path case COM3 also exists, so the list holds COM1 and COM3 and the file's name must
    // still win over both.
    if (std::string(c.Port) == "/tmp/orvel-tty") rig.Platform.AddPort("COM3");
    rig.Platform.AddPort(c.Port).AddUnit(5).LoadFactoryDefaults();
    WriteFileBytes("COM.ini", c.PortFile);
    rig.Start();

    EXPECT_EQ(rig.Form1().ComPort1.Port(), c.Port);
    EXPECT_NE(rig.Platform.Device(c.Port), nullptr);
    EXPECT_EQ(rig.Platform.Device("COM1"), nullptr);
    EXPECT_TRUE(rig.Requests().empty()) << "nothing is sent on COM1";
    EXPECT_FALSE(rig.Platform.Bus(c.Port)->Requests().empty());
    EXPECT_EQ(FoundCount, 1);
    // The found unit sits at index 1 of FoundUnits: one answering unit, at address 5.
    EXPECT_EQ(FoundUnits[1], 5);
    // Worked width: one panel gives 80 + 91 + 7 = 178 pixels, unless the menu and title need more.
    EXPECT_EQ(rig.Form1().Width(), std::max(80 + 91 + 7, rig.Form1().NarrowestWidth()));
    // The file is neither rewritten nor normalised: "com3" stays lower case and every case keeps
    // its CR LF.
    EXPECT_EQ(ReadFileBytes("COM.ini"), c.PortFile);
    EXPECT_TRUE(rig.Tk.Messages().empty()) << rig.MessageTexts()[0];
  }
}

TEST(StartUp, WindowEndsEightyWidePlusOnePanelPerAnsweringUnitAndItsMenuAndTitleReadWhole) {
  // Zero to three units at scattered addresses up to 16. For example, {1, 4, 16} expects 80 + 273
  // + 7 = 360 pixels, or the narrowest width if that is larger.
  for (const std::vector<int>& units : std::vector<std::vector<int>>{{}, {9}, {3, 7}, {1, 4, 16}}) {
    SCOPED_TRACE(::testing::PrintToString(units));
    TProgramRig rig("/tmp/orvel-tty");
    for (int a : units) rig.AddUnit(uint8_t(a)).LoadFactoryDefaults();
    WriteFileBytes("COM.ini", "/tmp/orvel-tty\r\n");
    rig.Start();

    EXPECT_TRUE(rig.Form1().ComPort1.Connected());
    EXPECT_EQ(FoundCount, int(units.size()));
    TForm1& f1 = rig.Form1();
    // Never narrower than the menu's and the window's titles need.
    EXPECT_EQ(f1.Width(), std::max(80 + 91 * int(units.size()) + 7, f1.NarrowestWidth()));
    // Not even without a panel does the menu's title go behind the overflow mark.
    QApplication::processEvents();
    // The menu bar's overflow button must stay hidden even at the narrowest width, with no panel
    // at all.
    EXPECT_FALSE(f1.menuBar()->findChild<QWidget*>("qt_menubar_ext_button")->isVisible());
    EXPECT_LE(f1.menuBar()->actionGeometry(f1.N1->menuAction()).right(), f1.menuBar()->width());
    EXPECT_FALSE(rig.Windows->Form3->isVisible());
    // After the poll, its window is hidden again and its progress bar is back at zero.
    EXPECT_EQ(rig.Windows->Form3->ProgressBar1->value(), 0);
  }
}

TEST(StartUp, PortThatCannotBeOpenedIsReportedAndNothingElseHappens) {
  TProgramRig rig;
  rig.AddUnit(3).LoadFactoryDefaults();
  // COM5 does not exist on this platform; only COM1, carrying unit 3, does.
  WriteFileBytes("COM.ini", "COM5\r\n");
  rig.Start();

  ExpectStoppedBeforeThePoll(rig, OpenFailedNotFound);
  EXPECT_EQ(rig.Form1().ComPort1.Port(), "COM5");
  // The failed name is kept both in the port and in the file. The start-up does not fall back to
  // COM1.
  EXPECT_EQ(ReadFileBytes("COM.ini"), "COM5\r\n");
  EXPECT_EQ(WorkingFiles(), (std::vector<std::string>{"COM.ini"})) << "no status file without a poll";
}

TEST(StartUp, PortHeldByAnotherProgramIsReportedWithTheSystemError) {
  TProgramRig rig;
  rig.AddUnit(3).LoadFactoryDefaults();
  // Opened before the start-up on the same platform, so the start-up's own open of COM1 fails with
  // the error expected below.
  TComPort other(&rig.Platform);
  other.Open();
  WriteFileBytes("COM.ini", "COM1\r\n");
  rig.Start();
  ExpectStoppedBeforeThePoll(rig, "Unable to open com port (win error code: 5)");
  other.Close();
}

TEST(StartUp, PortFileContentsAreTakenUpToTheFirstLineEndWhateverTheyHold) {
  struct TCase {
    const char* What;
    std::string PortFile;
    std::string Port;  // what the port is set to
    bool Opens;        // COM1 and COM3 exist
  };
  // 100 000 characters without a line end, far beyond any port name.
  const std::string longLine(100'000, 'C');
  // Each case pairs the file's bytes with the name the port must end up with. "\nCOM1\r\n" gives
  // an empty name because the line end comes first, and "COM3\rCOM1\r\n" gives COM3 because a lone
  // CR ends the line. A NUL is kept, so "COM1\0COM3" is nine bytes and matches no port.
  const std::vector<TCase> cases{
      {"empty", "", "", false},
      {"only a line end", "\r\n", "", false},
      {"a line end first", "\nCOM1\r\n", "", false},
      {"no line end", "COM3", "COM3", true},
      {"a lone CR", "COM3\rCOM1\r\n", "COM3", true},
      {"a lone LF", "COM3\nCOM1", "COM3", true},
      {"no trimming", " COM1 \r\n", " COM1 ", false},
      {"a NUL inside the name", std::string("COM1\0COM3\r\n", 11), std::string("COM1\0COM3", 9), false},
      {"only NULs", std::string(4, '\0'), std::string(4, '\0'), false},
      {"high bytes", "\x01\xFE\xFF\x7F\r\n", "\x01\xFE\xFF\x7F", false},
      {"a very long line", longLine + "\r\n", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TProgramRig rig;
    rig.Platform.AddPort("COM3");
    WriteFileBytes("COM.ini", c.PortFile);
    rig.Start();

    // A case that opens checks only the port here; the poll that follows is covered by other
    // tests.
    if (c.Opens) {
      EXPECT_EQ(rig.Form1().ComPort1.Port(), c.Port);
      EXPECT_TRUE(rig.Form1().ComPort1.Connected());
      EXPECT_NE(rig.Platform.Device(c.Port), nullptr);
      continue;
    }
    ExpectStoppedBeforeThePoll(rig, OpenFailedNotFound);
    // The long line's name is not held to an exact length: any prefix of the C's at least 1000
    // long passes, so the name may be cut.
    if (c.PortFile == longLine + "\r\n") {
      const std::string& port = rig.Form1().ComPort1.Port();
      EXPECT_GE(port.size(), 1000u);
      EXPECT_EQ(port, longLine.substr(0, port.size()));
    } else {
      EXPECT_EQ(rig.Form1().ComPort1.Port(), c.Port);
    }
    // Neither existing port was opened, not even COM1 as a fallback.
    EXPECT_EQ(rig.Platform.Device("COM1"), nullptr);
    EXPECT_EQ(rig.Platform.Device("COM3"), nullptr);
    EXPECT_EQ(ReadFileBytes("COM.ini"), c.PortFile) << "an unusable file is left as it is";
  }
}

TEST(StartUp, NoPortAndNoPortFileSaysSoAndWritesNoEmptyName) {
  TProgramRig rig;
  // Removes the rig's only port, so the platform offers none.
  rig.Platform.Unplug("COM1");
  rig.Start();

  ExpectStoppedBeforeThePoll(rig, TextNoPortFound);
  EXPECT_TRUE(PortList(rig).empty());
  // No file is created, since there is no name to put in it.
  EXPECT_FALSE(FileExists("COM.ini"));
  EXPECT_TRUE(WorkingFiles().empty());
}

TEST(StartUp, PortFileThatCannotBeWrittenOrReadStopsTheStartUp) {
  {
    TProgramRig rig;
    struct TDiskFull {
      TDiskFull() {
        // The hook runs just before the atomic writer's rename. Throwing here stands for a full
        // disk at the last step of writing COM.ini.
        AtomicFileBeforeRename = [](const std::string&) {
          throw EInOutError("COM.ini: No space left on device", ENOSPC);
        };
      }
      // Cleared in the destructor so the hook cannot reach later tests, even when an assertion
      // leaves the block early.
      ~TDiskFull() { AtomicFileBeforeRename = nullptr; }
    } full;
    rig.Start();
    ExpectStoppedBeforeThePoll(rig, "COM.ini: No space left on device");
    EXPECT_TRUE(WorkingFiles().empty()) << "neither the file nor its temporary";
  }
  {
    // Something that exists under the name but cannot be read as a file.
    TProgramRig rig;
    // A directory named COM.ini makes the name exist while reading it as a file fails.
    std::filesystem::create_directory("COM.ini");
    rig.Start();
    ASSERT_EQ(rig.Tk.Messages().size(), 1u);
    // Only the file's name in the message is checked, since the rest of the wording for the read
    // failure comes from the system.
    EXPECT_NE(rig.Tk.Messages()[0].Text.find("COM.ini"), std::string::npos) << rig.Tk.Messages()[0].Text;
    EXPECT_FALSE(rig.Form1().ComPort1.Connected());
    EXPECT_TRUE(rig.Requests().empty());
    EXPECT_EQ(rig.Form1().Width(), TForm1::DesignWidth);
  }
}

TEST(MenuCommands, PortDialogShowsThePortInUseAndAddressDialogOpensBesideIt) {
  TProgramRig rig;
  rig.Platform.AddPort("COM3");
  // A lower-case name in the file, which the dialog must show exactly as stored.
  WriteFileBytes("COM.ini", "com3\r\n");
  rig.Start();
  TForm8& f8 = *rig.Windows->Form8;
  ASSERT_FALSE(f8.isVisible());

  rig.Form1().Com1->trigger();
  EXPECT_TRUE(f8.isVisible());
  EXPECT_EQ(f8.ComboBox1->currentText().toStdString(), "com3");
  // The name shown in the box is not added to the list; the list is still exactly COM1 and COM3.
  EXPECT_EQ(PortList(rig), (std::vector<std::string>{"COM1", "COM3"})) << "showing the name adds nothing";

  rig.Form1().N2->trigger();
  EXPECT_TRUE(rig.Windows->Form7->isVisible());
  EXPECT_TRUE(f8.isVisible()) << "neither dialog is modal";
  // No units were added, so that one message says nothing answered. Opening the two dialogs adds
  // none.
  EXPECT_EQ(rig.Tk.Messages().size(), 1u) << "only the poll's own message";
}

TEST(MenuCommands, AWindowShownAgainComesToTheFrontAndItsActivationRuns) {
  TProgramRig rig;
  rig.AddUnit(3).LoadFactoryDefaults();
  WriteFileBytes("COM.ini", "COM1\r\n");
  rig.Start();
  TApplicationWindows& w = *rig.Windows;
  // The operator turns to the main window, then shows the window again; the window system answers.
  auto showAgain = [&](QWidget* window, const std::function<void()>& show) {
    // The main window is made active first, so the check afterwards shows that showing the window
    // again brought it forward, not that it was active already.
    QApplication::setActiveWindow(w.Form1.get());
    show();
    QApplication::processEvents();
    rig.Tk.RunUntilIdle();
    EXPECT_EQ(QApplication::activeWindow(), window) << window->windowTitle().toStdString();
    EXPECT_FALSE(window->isMinimized());
  };
  w.Form1->N2->trigger();
  w.Form7->Edit1->setText("7");
  showAgain(w.Form7.get(), [&] { w.Form1->N2->trigger(); });
  // The entry typed before the second showing is gone, which shows the dialog's activation code
  // ran.
  EXPECT_TRUE(w.Form7->Edit1->text().isEmpty()) << "activated, the dialog empties its field";
  w.Form1->Com1->trigger();
  showAgain(w.Form8.get(), [&] { w.Form1->Com1->trigger(); });
  // Button 3 of unit 3's panel opens the settings window; the title check below shows it is
  // captioned for that unit.
  UnitPanels[3].Buttons[3]->click();
  rig.Tk.RunUntilIdle();
  // Minimized before being shown again, so the check that it is not minimized shows it was
  // restored.
  w.Form2->showMinimized();
  showAgain(w.Form2.get(), [&] { UnitPanels[3].Buttons[3]->click(); });
  EXPECT_EQ(w.Form2->windowTitle().toStdString(), "Settings — № 3");
}

TEST(MenuCommands, DialogsOpenDuringThePollAndAFoundUnitClosesThePortDialog) {
  TProgramRig rig;
  rig.AddUnit(4).LoadFactoryDefaults();
  WriteFileBytes("COM.ini", "COM1\r\n");
  // One flag for each scheduled moment, set true if the poll window was showing at that moment.
  bool polling[2] = {false, false};
  // Inside the waits of the first probes.
  rig.Tk.At(100'000, [&] {
    polling[0] = rig.Windows->Form3->isVisible();
    rig.Form1().Com1->trigger();
  });
  rig.Tk.At(700'000, [&] {
    polling[1] = rig.Windows->Form3->isVisible();
    rig.Form1().N2->trigger();
  });
  rig.Start();

  EXPECT_TRUE(polling[0] && polling[1]);
  EXPECT_EQ(FoundCount, 1);
  EXPECT_FALSE(rig.Windows->Form8->isVisible()) << "closed by the poll that found a unit";
  EXPECT_TRUE(rig.Windows->Form7->isVisible());
  // The port dialog, opened at 0.1 s and closed since, still shows the port in use, COM1.
  EXPECT_EQ(rig.Windows->Form8->ComboBox1->currentText().toStdString(), "COM1");
}

}  // namespace
