/*
 * Tests a simulated control panel whose indicator clicks, releases and buttons turn into select,
 * read and write requests to bus units, and checks what each leaves on screen, in the unit's
 * registers and in each unit's status file. Each test builds a TPanelRig, seeds unit registers or
 * a status file, starts the link, then acts and compares the requests sent, given as words such as
 * "sel 3 6C", with the helpers below. Timing is checked on the rig's simulated clock: requests 60
 * ms apart, and a 250 ms time-out for an unanswered one. The global TitlesLocked, AuxLocked and
 * LinkState values are shared between units and checked after each action.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <array>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/RegisterMap.h"
#include "panels/Poll.h"
#include "settings/Form2.h"
#include "tests/panels/PanelRig.h"
#include "toolkit/AtomicFile.h"
#include "toolkit/Exceptions.h"

namespace fs = std::filesystem;

namespace {

using TWords = std::vector<std::string>;

// Formats a byte as two upper-case hex digits, so 0x6C gives "6C" and 1 gives "01"; the four-char
// buffer holds two digits and the terminator, enough for any value from 0 to 255.
std::string Hex2(int value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// An acted-on release: select, the read (select and read), then select and write.
TWords Five(int a, int code, int written) {
  // Five(3, 0x6C, 0x03) gives "sel 3 6C", "sel 3 6C", "rd 3 1", "sel 3 6C", "wr 3 03": the same
  // select text appears three times because the select is repeated before the read and before the
  // write.
  const std::string sel = "sel " + std::to_string(a) + " " + Hex2(code);
  return {sel, sel, "rd " + std::to_string(a) + " 1", sel, "wr " + std::to_string(a) + " " + Hex2(written)};
}

// A release that is not acted on: the read goes out, nothing is written.
TWords Three(int a, int code) {
  // Same first three words as Five, so a test can tell from the list alone that the write was left
  // out.
  const std::string sel = "sel " + std::to_string(a) + " " + Hex2(code);
  return {sel, sel, "rd " + std::to_string(a) + " 1"};
}

// Concatenates the word lists in the given order, keeping duplicates, so a queued run of
// operations can be written as one expected list.
TWords Joined(std::initializer_list<TWords> parts) {
  TWords all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Fails the status file's rewrite part-way, as a full disk would, while it lives.
struct TFailingFileWrites {
  // Installs a hook that throws just before the atomic rename, so the old file stays on disk; the
  // destructor clears the hook again, so only code run while this object lives sees the failure.
  TFailingFileWrites() {
    AtomicFileBeforeRename = [](const std::string&) { throw EInOutError("No space left on device", 28); };
  }
  ~TFailingFileWrites() { AtomicFileBeforeRename = nullptr; }
};

// Checks each request's start against the one before; an empty or one-frame list passes with no
// checks.
void ExpectPacedEvery60Ms(const std::vector<TWireFrame>& frames) {
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].StartUs - frames[i - 1].StartUs, 60'000)
        << "between " << Describe(frames[i - 1]) << " and " << Describe(frames[i]);
}

using SwitchingAnyReplyHeader = TAnyReplyHeader;

// Register values trace the bit rule: 0x01 becomes 0x03 (bit 1 set), 0x07 becomes 0x01 (bit 1
// cleared and everything above the low two bits dropped), 0xFF becomes 0x02 and 0xFC becomes 0x01.
TEST_P(SwitchingAnyReplyHeader, ColourBarAndLogoClicksChangeOneBitAndClearTheHighBits) {
  TPanelRig rig;
  rig.ReplyHeader = GetParam();
  auto& unit = rig.AddUnit(3);
  unit.SetRegister(0x6C, 0x01);  // K2: logo 1 on, logo 2 off
  unit.SetRegister(0x4E, 0xFF);  // K1 colour bars on, with high bits set
  unit.SetRegister(0x8E, 0xFC);  // K3 colour bars off, with high bits set
  rig.StartOnCom1();
  ASSERT_TRUE(rig.Unit(3).Panel) << "unit 3 was not found";
  ASSERT_EQ(rig.Indicator(3, 10)->BrushColor(), clRed);
  ASSERT_EQ(rig.Indicator(3, 1)->BrushColor(), clLime);
  ASSERT_EQ(rig.Indicator(3, 3)->BrushColor(), clRed);

  // Busy while its five requests run, and the operator's again afterwards.
  std::vector<bool> enabledDuring;
  // Probes at start plus k times 60 ms plus 30 ms fall halfway between the five requests, so each
  // of the four sees the indicator while the operation is still running.
  const int64_t start = rig.Tk.NowUs();
  for (int k = 1; k <= 4; ++k)
    rig.Tk.At(start + k * 60'000 + 30'000,
              [&] { enabledDuring.push_back(rig.Indicator(3, 10)->isEnabled()); });
  size_t mark = rig.Mark();
  EXPECT_EQ(rig.Click(3, 10), Five(3, 0x6C, 0x03));
  ExpectPacedEvery60Ms(rig.RequestsSince(mark));
  // Five requests 60 ms apart take 300 ms from the click until the operation returns.
  EXPECT_EQ(rig.Tk.NowUs() - start, 5 * 60'000);
  EXPECT_EQ(enabledDuring, (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(rig.Indicator(3, 10)->isEnabled());
  EXPECT_EQ(rig.Indicator(3, 10)->BrushColor(), clLime);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[10], 1);
  EXPECT_EQ(unit.Register(0x6C), 0x03);
  EXPECT_EQ(rig.Indicator(3, 6)->BrushColor(), clLime);  // logo 1 of K2 untouched

  // Off again while the unit reports a high bit as well: only bit 1 goes, and the high bits are dropped.
  unit.SetRegister(0x6C, 0x07);
  mark = rig.Mark();
  EXPECT_EQ(rig.Click(3, 10), Five(3, 0x6C, 0x01));
  ExpectPacedEvery60Ms(rig.RequestsSince(mark));
  EXPECT_EQ(rig.Indicator(3, 10)->BrushColor(), clRed);
  EXPECT_EQ(unit.Register(0x6C), 0x01);

  EXPECT_EQ(rig.Click(3, 1), Five(3, 0x4E, 0x02));
  EXPECT_EQ(rig.Indicator(3, 1)->BrushColor(), clRed);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[1], 0);
  EXPECT_EQ(rig.Click(3, 3), Five(3, 0x8E, 0x01));
  EXPECT_EQ(rig.Indicator(3, 3)->BrushColor(), clLime);
  EXPECT_EQ(unit.Register(0x8E), 0x01);

  // The file stays empty because colour-bar and logo indicators keep no entry there.
  EXPECT_EQ(ReadFileBytes("Status3.log"), "");  // these states live in the unit only
  EXPECT_FALSE(LinkState.RegisterMode);
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// Low two bits written back: 0xFD gives 0x01 and 0x02 stays 0x02; indicator 15 sets the third file
// value and indicator 18 the sixth.
TEST(IndicatorSwitching, SelectionClicksRewriteTheStatusFileUnlessTheRowIsLocked) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  unit.SetRegister(0x94, 0xFD);
  unit.SetRegister(0x72, 0x02);
  rig.StartOnCom1();
  ASSERT_EQ(rig.Indicator(3, 15)->BrushColor(), clRed);

  // The register is written back with its own low two bits; the selection itself goes to the file.
  EXPECT_EQ(rig.Click(3, 15), Five(3, 0x94, 0x01));
  EXPECT_EQ(rig.Unit(3).StatusValues[2], 1);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 1 0 0 0 0 0 0 0 \r\n");
  EXPECT_EQ(rig.Indicator(3, 15)->BrushColor(), clLime);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[15], 1);
  EXPECT_EQ(unit.Register(0x94), 0x01);
  EXPECT_EQ(rig.Click(3, 18), Five(3, 0x72, 0x02));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 1 0 0 1 0 0 0 0 \r\n");

  // Locked rows: the requests still go out, nothing the operator sees or the file holds changes.
  TitlesLocked = true;
  AuxLocked = true;
  // Indicator 16 is in the locked rows too: its requests go out, yet it stays red and its file
  // value stays 0.
  EXPECT_EQ(rig.Click(3, 16), Five(3, 0xB4, 0x00));
  EXPECT_EQ(rig.Click(3, 15), Five(3, 0x94, 0x01));
  EXPECT_EQ(rig.Click(3, 18), Five(3, 0x72, 0x02));
  EXPECT_EQ(rig.Indicator(3, 16)->BrushColor(), clRed);
  EXPECT_EQ(rig.Indicator(3, 15)->BrushColor(), clLime);
  EXPECT_EQ(rig.Indicator(3, 18)->BrushColor(), clLime);
  EXPECT_EQ(rig.Unit(3).StatusValues, (TStatusValues{0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 1 0 0 1 0 0 0 0 \r\n");
  EXPECT_TRUE(rig.Indicator(3, 16)->isEnabled());
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// A right-button release with no press of its own: over indicator 1, which is on at 0x01, it
// clears bit 0 and writes 0x00; over indicator 2, which is off, only the read goes out.
TEST(IndicatorSwitching, AReleaseWithoutPressIsActedOnOnlyOverAnIndicatorThatIsOn) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  unit.SetRegister(0x4E, 0x01);
  unit.SetRegister(0x6E, 0x00);
  rig.StartOnCom1();

  EXPECT_EQ(rig.Release(3, 1, Qt::RightButton), Five(3, 0x4E, 0x00));
  EXPECT_EQ(rig.Indicator(3, 1)->BrushColor(), clRed);
  EXPECT_EQ(unit.Register(0x4E), 0x00);

  EXPECT_EQ(rig.Release(3, 2, Qt::RightButton), Three(3, 0x6E));
  EXPECT_EQ(rig.Indicator(3, 2)->BrushColor(), clRed);
  EXPECT_TRUE(rig.Indicator(3, 2)->isEnabled());
  EXPECT_FALSE(LinkState.RegisterMode);
  // The release that switched indicator 1 off used up its press.
  EXPECT_EQ(rig.Release(3, 1, Qt::RightButton), Three(3, 0x4E));
  EXPECT_EQ(rig.Indicator(3, 1)->BrushColor(), clRed);
}

TEST(IndicatorSwitching, AReadWithoutReplyWritesNothingKeepsTheColourAndTellsTheOperatorOnce) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  unit.SetRegister(0x6C, 0x01);
  unit.SetRegister(0x74, 0x00);
  rig.StartOnCom1();
  // Two silent reads cover exactly the two loop passes; the click after the loop is answered
  // again.
  unit.AddFault(TSimFault::Silent().For(cmdRead).Times(2));
  for (int n : {10, 14}) {  // logo 2 on K2; the titles selection of K2
    SCOPED_TRACE(n);
    rig.Tk.ClearMessages();
    const auto before = rig.Indicator(3, n)->BrushColor();
    // The register code comes from IndicatorRegisters, so the expected select text follows
    // whatever register that table gives each indicator.
    const uint8_t code = IndicatorRegisters[n];
    EXPECT_EQ(rig.Click(3, n), Three(3, code));
    EXPECT_EQ(rig.Indicator(3, n)->BrushColor(), before);
    EXPECT_TRUE(rig.Indicator(3, n)->isEnabled());
    ASSERT_EQ(rig.MessageTexts().size(), 1u);
    // One message per silent read; the loop clears the messages first so each pass counts only its
    // own.
    EXPECT_EQ(rig.MessageTexts()[0], "Information: Устройство не подключено");
    EXPECT_FALSE(LinkState.RegisterMode);
  }
  EXPECT_EQ(unit.Register(0x6C), 0x01);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "");  // the selection did not change either
  // Answered again: the click switches as ever.
  EXPECT_EQ(rig.Click(3, 10), Five(3, 0x6C, 0x03));
  EXPECT_EQ(rig.Indicator(3, 10)->BrushColor(), clLime);
}

// During start-up the script gives an empty reply plan to reads of 0x8E only, so the poll cannot
// learn indicator 3 and shows it grey; clearing the script before the click lets the read succeed.
TEST(IndicatorSwitching, AClickOnAnUnknownIndicatorShowsWhatTheUnitHoldsAndSwitchesNothing) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  unit.SetRegister(0x8E, 0x01);
  rig.Bus.Script = [&](const TWireFrame& request) -> std::optional<TReplyPlan> {
    if (request.Command == cmdRead && unit.Pointer() == 0x8E) return TReplyPlan{};
    return std::nullopt;
  };
  rig.StartOnCom1();
  ASSERT_EQ(rig.Indicator(3, 3)->BrushColor(), clGray);
  rig.Bus.Script = nullptr;
  rig.Tk.ClearMessages();
  // Indicator 3's state was unknown, so the click only shows the 0x01 it read back (lime) and
  // writes nothing.
  EXPECT_EQ(rig.Click(3, 3), Three(3, 0x8E));
  EXPECT_EQ(rig.Indicator(3, 3)->BrushColor(), clLime);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[3], 1);
  EXPECT_EQ(unit.Register(0x8E), 0x01);
  EXPECT_TRUE(rig.MessageTexts().empty());
  // Now known, the next click switches it off.
  EXPECT_EQ(rig.Click(3, 3), Five(3, 0x8E, 0x00));
  EXPECT_EQ(rig.Indicator(3, 3)->BrushColor(), clRed);
}

TEST_P(SwitchingAnyReplyHeader, TheTitlesButtonSwitchesTitlesOnAndOffOnTheSelectedChannels) {
  TPanelRig rig;
  rig.ReplyHeader = GetParam();
  auto& unit = rig.AddUnit(3);
  // File values 0 and 2 are set, so titles go to registers 0x54 and 0x94; 0x74 is not selected and
  // stays 0.
  WriteFileBytes("Status3.log", "1 0 1 0 0 0 0 0 0 0 \r\n");
  rig.StartOnCom1();
  ASSERT_TRUE(rig.Unit(3).Panel) << "unit 3 was not found";

  size_t mark = rig.Mark();
  // The titles button sends select and write with no read, and sets the ninth file value;
  // switching on also sets TitlesLocked.
  EXPECT_EQ(rig.ClickButton(3, pbTitles), (TWords{"sel 3 54", "wr 3 01", "sel 3 94", "wr 3 01"}));
  ExpectPacedEvery60Ms(rig.RequestsSince(mark));
  EXPECT_EQ(rig.Unit(3).StatusValues[8], 1);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 0 1 0 0 0 0 0 1 0 \r\n");
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOn.bmp");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
  EXPECT_TRUE(TitlesLocked);
  EXPECT_EQ(unit.Register(0x54), 1);
  EXPECT_EQ(unit.Register(0x94), 1);
  EXPECT_EQ(unit.Register(0x74), 0);
  EXPECT_TRUE(rig.Button(3, pbTitles)->isEnabled());
  EXPECT_FALSE(LinkState.RegisterMode);

  // Switching off writes 00 to the same registers, clears the ninth value and releases the lock.
  EXPECT_EQ(rig.ClickButton(3, pbTitles), (TWords{"sel 3 54", "wr 3 00", "sel 3 94", "wr 3 00"}));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 0 1 0 0 0 0 0 0 0 \r\n");
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOff.bmp");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 0);
  EXPECT_FALSE(TitlesLocked);
  EXPECT_EQ(unit.Register(0x54), 0);
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// Runs each TEST_P of this suite once for each reply header that AnyReplyHeader yields.
INSTANTIATE_TEST_SUITE_P(ReplyHeaders, SwitchingAnyReplyHeader, AnyReplyHeader(), ReplyHeaderTestName);

// Only the fourth file value is set, so the operation is just "sel 3 B4" then "wr 3 01", and every
// write is made silent.
TEST(TitlesButton, TheWriteToK4HasNoPacingWaitSoASilentUnitIsReported) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  WriteFileBytes("Status3.log", "0 0 0 1 0 0 0 0 0 0 \r\n");
  rig.StartOnCom1();
  unit.AddFault(TSimFault::Silent().For(cmdWrite));

  const size_t mark = rig.Mark();
  // Right after the write went out: the button is the operator's again and register mode is over, so the
  // time-out that follows is reported.
  bool enabledAfterWrite = false, registerModeAfterWrite = true;
  // 61 ms after the click is 1 ms after the write started, 60 ms behind the select.
  rig.Tk.At(rig.Tk.NowUs() + 61'000, [&] {
    enabledAfterWrite = rig.Button(3, pbTitles)->isEnabled();
    registerModeAfterWrite = LinkState.RegisterMode;
  });
  rig.Button(3, pbTitles)->click();
  // The operation is over for the queue only once the write's time-out has run.
  const int64_t doneAt = rig.Tk.NowUs();
  rig.Tk.RunUntilIdle();
  EXPECT_TRUE(enabledAfterWrite);
  EXPECT_FALSE(registerModeAfterWrite);

  const auto frames = rig.RequestsSince(mark);
  ASSERT_EQ(Describe(frames), (TWords{"sel 3 B4", "wr 3 01"}));
  EXPECT_EQ(frames[1].StartUs - frames[0].StartUs, 60'000);
  // The operation counts as done only once the 250 ms time-out after the write has run.
  EXPECT_EQ(doneAt, frames[1].StartUs + 250'000);
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Text, "Устройство не подключено");
  EXPECT_EQ(rig.Tk.Messages()[0].TimeUs, frames[1].StartUs + 250'000);
  // The button stays on although the write got no reply.
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
}

TEST(TitlesButton, WithNoChannelSelectedSendsNothingButSwitchesTheButton) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.StartOnCom1();
  // With every file value 0 no register is selected, so nothing goes out, yet the button, the lock
  // and the ninth file value still switch.
  EXPECT_EQ(rig.ClickButton(3, pbTitles), TWords{});
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOn.bmp");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
  EXPECT_TRUE(TitlesLocked);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 0 0 0 0 0 0 1 0 \r\n");
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// The tenth saved value is 1, so the auxiliary-input button starts on, and titles are refused
// outright: no request, no file change, no message.
TEST(TitlesButton, DoesNothingWhileTheUnitsAuxiliaryInputIsOn) {
  TPanelRig rig;
  rig.AddUnit(3);
  const std::string saved = "1 0 0 0 1 0 0 0 0 1 \r\n";
  WriteFileBytes("Status3.log", saved);
  rig.StartOnCom1();
  ASSERT_EQ(rig.Unit(3).ButtonOn[pbAuxInput], 1);

  EXPECT_EQ(rig.ClickButton(3, pbTitles), TWords{});
  EXPECT_EQ(ReadFileBytes("Status3.log"), saved);
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOff.bmp");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 0);
  EXPECT_FALSE(TitlesLocked);
  EXPECT_TRUE(rig.Button(3, pbTitles)->isEnabled());
  EXPECT_TRUE(rig.Tk.Messages().empty());
}

TEST(AuxInputButton, SwitchingOnTurnsTitlesOffFirstThenOffAgain) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  // Values 0, 1 and 3 select the titles registers 0x54, 0x74 and 0xB4; 6 and 7 select the
  // auxiliary registers 0x92 and 0xB2; the ninth value says titles are on.
  WriteFileBytes("Status3.log", "1 1 0 1 0 0 1 1 1 0 \r\n");
  rig.StartOnCom1();
  ASSERT_EQ(unit.Register(0x54), 1);  // replayed by the poll
  TitlesLocked = true;                // as if titles had just been switched on here

  size_t mark = rig.Mark();
  // Titles go off on all three of their registers before the auxiliary input is written on; the
  // file then clears the ninth value and sets the tenth.
  EXPECT_EQ(rig.ClickButton(3, pbAuxInput),
            (TWords{"sel 3 54", "wr 3 00", "sel 3 74", "wr 3 00", "sel 3 B4", "wr 3 00", "sel 3 92",
                    "wr 3 01", "sel 3 B2", "wr 3 01"}));
  // Written by this button, the titles' K4 write keeps its wait like every other.
  ExpectPacedEvery60Ms(rig.RequestsSince(mark));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 1 0 1 0 0 1 1 0 1 \r\n");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 0);
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbAuxInput], 1);
  EXPECT_FALSE(TitlesLocked);
  EXPECT_TRUE(AuxLocked);
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOff.bmp");
  EXPECT_EQ(rig.Button(3, pbAuxInput)->GlyphFile(), "Bmp\\AuxOn.bmp");
  EXPECT_EQ(unit.Register(0xB4), 0);
  EXPECT_EQ(unit.Register(0x92), 1);
  EXPECT_EQ(unit.Register(0xB2), 1);
  EXPECT_FALSE(LinkState.RegisterMode);

  // Switching off touches only the two auxiliary registers and clears the tenth value.
  EXPECT_EQ(rig.ClickButton(3, pbAuxInput), (TWords{"sel 3 92", "wr 3 00", "sel 3 B2", "wr 3 00"}));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 1 0 1 0 0 1 1 0 0 \r\n");
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbAuxInput], 0);
  EXPECT_FALSE(AuxLocked);
  EXPECT_EQ(rig.Button(3, pbAuxInput)->GlyphFile(), "Bmp\\AuxOff.bmp");
  EXPECT_EQ(unit.Register(0x92), 0);
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// The two locks are globals, so a switch on one unit decides which rows on every unit are frozen.
TEST(PanelButtons, TheLocksFollowTheLastSwitchOfAnyUnit) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.AddUnit(7);
  WriteFileBytes("Status3.log", "1 0 0 0 0 0 0 0 0 0 \r\n");
  WriteFileBytes("Status7.log", "0 0 0 0 1 0 0 0 0 0 \r\n");
  rig.StartOnCom1();

  rig.ClickButton(3, pbTitles);
  ASSERT_TRUE(TitlesLocked);
  // Unit 7's register 0x74 is 0, so the request sends back 0x00; being locked, its row keeps red
  // and its file is unchanged.
  EXPECT_EQ(rig.Click(7, 14), Five(7, 0x74, 0x00));  // another unit's titles row is frozen too
  EXPECT_EQ(rig.Indicator(7, 14)->BrushColor(), clRed);
  EXPECT_EQ(ReadFileBytes("Status7.log"), "0 0 0 0 1 0 0 0 0 0 \r\n");

  // Only the fifth value of unit 7 is set, so one register, 0x52, is written; switching the
  // auxiliary input on moves the lock from titles to the auxiliary row.
  EXPECT_EQ(rig.ClickButton(7, pbAuxInput), (TWords{"sel 7 52", "wr 7 01"}));
  EXPECT_FALSE(TitlesLocked);
  EXPECT_TRUE(AuxLocked);
  // Unit 3's titles are still on, yet its selection can change now; its auxiliary-input row cannot.
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
  // Indicator 14 sets the second value of unit 3's file; indicator 18, in the auxiliary row, now
  // changes nothing.
  rig.Click(3, 14);
  EXPECT_EQ(rig.Indicator(3, 14)->BrushColor(), clLime);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 1 0 0 0 0 0 0 1 0 \r\n");
  rig.Click(3, 18);
  EXPECT_EQ(rig.Indicator(3, 18)->BrushColor(), clRed);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 1 0 0 0 0 0 0 1 0 \r\n");
}

// The settings button sends nothing and only sets LinkState.Address to the button's unit; the
// register value and both files stay as they were.
TEST(SettingsButton, ShowsTheWindowAndOnlyChangesTheAddressWhileItIsOpen) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.AddUnit(7);
  rig.StartOnCom1();
  TForm2& settings = *rig.Windows->Form2;
  ASSERT_FALSE(settings.isVisible());

  EXPECT_EQ(rig.ClickButton(3, pbSettings), TWords{});
  EXPECT_TRUE(settings.isVisible());
  EXPECT_EQ(LinkState.Address, 3);

  // Set to a marker value so the test can see that a second settings click leaves it alone.
  LinkState.Register = 0x42;
  const std::string file3 = ReadFileBytes("Status3.log"), file7 = ReadFileBytes("Status7.log");
  EXPECT_EQ(rig.ClickButton(7, pbSettings), TWords{});
  EXPECT_EQ(LinkState.Address, 7);
  EXPECT_EQ(LinkState.Register, 0x42);
  EXPECT_FALSE(LinkState.RegisterMode);
  EXPECT_TRUE(settings.isVisible());
  EXPECT_EQ(ReadFileBytes("Status3.log"), file3);
  EXPECT_EQ(ReadFileBytes("Status7.log"), file7);
  EXPECT_TRUE(rig.Tk.Messages().empty());

  // Clicked while an exchange waits: the window is up at once, the exchange keeps its unit, and the
  // address is the new one when it is done.
  bool shownAtOnce = false;
  // 90 ms in, the click on unit 3 is between its requests; the window must show at once, while the
  // address changes only after the exchange.
  rig.Tk.At(rig.Tk.NowUs() + 90'000, [&] {
    settings.hide();
    rig.Button(7, pbSettings)->click();
    shownAtOnce = settings.isVisible();
  });
  // Zeroed first so that the final 7 can only come from the mid-exchange settings click.
  LinkState.Address = 0;
  EXPECT_EQ(rig.Click(3, 1), Five(3, 0x4E, 0x01));
  EXPECT_TRUE(shownAtOnce);
  EXPECT_EQ(LinkState.Address, 7);
}

// The first rig sets file values 1 and 7 (indicators 14 and 20) and 8 (titles); indicator 1's
// state lives in the unit, so its registers are copied across to the second rig.
TEST(PanelState, ARestartRestoresTheSelectionsAndButtonsFromTheFiles) {
  std::string saved;
  std::array<uint8_t, 256> registers{};
  {
    TPanelRig first;
    auto& unit = first.AddUnit(3);
    first.StartOnCom1();
    first.Click(3, 14);
    first.Click(3, 20);
    first.Click(3, 1);
    first.ClickButton(3, pbTitles);
    saved = ReadFileBytes("Status3.log");
    registers = unit.Registers();
  }
  EXPECT_EQ(saved, "0 1 0 0 0 0 0 1 1 0 \r\n");

  TPanelRig second;
  auto& unit = second.AddUnit(3);
  for (int code = 0; code < 256; ++code) unit.SetRegister(uint8_t(code), registers[code]);
  WriteFileBytes("Status3.log", saved);
  second.StartOnCom1();
  for (int n : {1, 14, 20}) EXPECT_EQ(second.Indicator(3, n)->BrushColor(), clLime) << n;
  for (int n : {2, 13, 15, 16, 17}) EXPECT_EQ(second.Indicator(3, n)->BrushColor(), clRed) << n;
  EXPECT_EQ(second.Unit(3).ButtonOn[pbTitles], 1);
  EXPECT_EQ(second.Unit(3).ButtonOn[pbAuxInput], 0);
  EXPECT_EQ(second.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOn.bmp");
  const auto words = Describe(second.Bus.Requests());
  // 42 words are expected from start-up: 16 probes, 24 more words, and the two-word titles replay
  // of "sel 3 74" and "wr 3 01" checked next.
  ASSERT_EQ(words.size(), 16u + 24u + 2u);
  EXPECT_EQ(words[3 + 24], "sel 3 74");
  EXPECT_EQ(words[3 + 25], "wr 3 01");
  // Restored as on, the titles do not lock their row until the button is used.
  EXPECT_FALSE(TitlesLocked);
  second.Click(3, 13);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 1 0 0 0 0 0 1 1 0 \r\n");
}

// Four clicks arrive while the click on unit 3 runs; they queue and run in arrival order, each
// disabled while it waits.
TEST(LinkOperations, ABurstOfClicksDuringAWaitRunsOneAfterAnotherInClickOrder) {
  TPanelRig rig;
  auto& unit3 = rig.AddUnit(3);
  auto& unit7 = rig.AddUnit(7);
  WriteFileBytes("Status7.log", "1 0 0 0 0 0 0 0 0 0 \r\n");
  rig.StartOnCom1();
  ASSERT_EQ(rig.Indicator(7, 5)->BrushColor(), clLime);  // 0x4C holds 0x01 as delivered

  const int64_t t0 = rig.Tk.NowUs();
  std::vector<bool> waitingDisabled;
  // Indicator 5 on unit 7 reads 0x4C = 0x01 and clears bit 0; indicator 9 then reads the 0x00 left
  // there and sets bit 1, giving 0x02.
  rig.Tk.At(t0 + 30'000, [&] { TPanelRig::PressAndRelease(rig.Indicator(7, 5)); });
  rig.Tk.At(t0 + 100'000, [&] { TPanelRig::PressAndRelease(rig.Indicator(3, 2)); });
  // Unit 7's file selects only the first value, so its titles switch is the two words for register
  // 0x54.
  rig.Tk.At(t0 + 200'000, [&] { rig.Button(7, pbTitles)->click(); });
  rig.Tk.At(t0 + 250'000, [&] { TPanelRig::PressAndRelease(rig.Indicator(7, 9)); });
  rig.Tk.At(t0 + 260'000, [&] {
    // At 260 ms all four later clicks are still queued behind the running one.
    EXPECT_EQ(QueuedLinkOperations(), 4);
    waitingDisabled = {rig.Indicator(7, 5)->isEnabled(), rig.Indicator(3, 2)->isEnabled(),
                       rig.Button(7, pbTitles)->isEnabled(), rig.Indicator(7, 9)->isEnabled()};
  });
  const size_t mark = rig.Mark();
  const TWords words = rig.Click(3, 1);

  // Logo 2 of K1 on unit 7 reads what the queued logo 1 click before it left in the register.
  EXPECT_EQ(words, Joined({Five(3, 0x4E, 0x01),
                           Five(7, 0x4C, 0x00),
                           Five(3, 0x6E, 0x01),
                           {"sel 7 54", "wr 7 01"},
                           Five(7, 0x4C, 0x02)}));
  ExpectPacedEvery60Ms(rig.RequestsSince(mark));
  EXPECT_EQ(waitingDisabled, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(unit3.Register(0x4E), 0x01);
  EXPECT_EQ(unit3.Register(0x6E), 0x01);
  EXPECT_EQ(unit7.Register(0x4C), 0x02);
  EXPECT_EQ(unit7.Register(0x54), 0x01);
  for (auto [a, n, colour] : {std::tuple{3, 1, clLime}, {7, 5, clRed}, {3, 2, clLime}, {7, 9, clLime}}) {
    EXPECT_EQ(rig.Indicator(a, n)->BrushColor(), colour) << a << "/" << n;
    EXPECT_TRUE(rig.Indicator(a, n)->isEnabled()) << a << "/" << n;
  }
  EXPECT_EQ(rig.Unit(7).ButtonOn[pbTitles], 1);
  EXPECT_TRUE(rig.Button(7, pbTitles)->isEnabled());
  EXPECT_FALSE(LinkOperationRunning());
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// The rescan asked for at 30 ms waits for the running click; the release on unit 7 queued at 90 ms
// is dropped because the poll rebuilds the panels.
TEST(LinkOperations, APollAskedForDuringAClickRunsAfterItAndDropsReleasesOfTheOldPanels) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.AddUnit(7);
  rig.StartOnCom1();

  const int64_t t0 = rig.Tk.NowUs();
  bool menuDisabled = false;
  rig.Tk.At(t0 + 30'000, [&] {
    rig.Form1().N3->trigger();
    menuDisabled = !rig.Form1().N3->isEnabled();
  });
  rig.Tk.At(t0 + 90'000, [&] { TPanelRig::PressAndRelease(rig.Indicator(7, 1)); });
  const TWords words = rig.Click(3, 1);

  TWords expected = Five(3, 0x4E, 0x01);
  // The new poll probes addresses 1 to 16 in turn and reads back only the two that answer.
  for (int a = 1; a <= 16; ++a) {
    expected.push_back("id " + std::to_string(a));
    if (a == 3 || a == 7) {
      const TWords reads = PollReads(a);
      expected.insert(expected.end(), reads.begin(), reads.end());
    }
  }
  EXPECT_EQ(words, expected);
  EXPECT_TRUE(menuDisabled);
  EXPECT_TRUE(rig.Form1().N3->isEnabled());
  EXPECT_EQ(FoundCount, 2);
  EXPECT_EQ(rig.Indicator(3, 1)->BrushColor(), clLime);  // read back from the unit by the new poll
  // Dropped with the old panels, the unit 7 click leaves that indicator red and enabled.
  EXPECT_EQ(rig.Indicator(7, 1)->BrushColor(), clRed);
  EXPECT_TRUE(rig.Indicator(7, 1)->isEnabled());
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

// The reply the unit sent to `request`: the first frame from the units after it.
TWireFrame ReplyTo(TPanelRig& rig, const TWireFrame& request) {
  // Returns the first frame from the units that starts at or after the request ends; when none is
  // found it records a failure and returns a default frame.
  for (const auto& f : rig.Bus.Trace())
    if (f.Direction == TTraceDirection::tdUnitsToHost && f.StartUs >= request.EndUs) return f;
  ADD_FAILURE() << "no reply to " << Describe(request);
  return {};
}

// Only K4 is selected, so the titles switch is "sel 3 B4" then "wr 3 01" with no read; the rescan
// is asked for between the two.
TEST(LinkOperations, ARescanAskedForDuringATitlesSwitchWaitsForTheLastWritesReplyAndFindsNoPhantom) {
  TPanelRig rig;
  rig.AddUnit(3);
  WriteFileBytes("Status3.log", "0 0 0 1 0 0 0 0 0 0 \r\n");  // titles selected on K4 only
  rig.StartOnCom1();
  const size_t mark = rig.Mark();
  // The rescan is asked for while the select to K4 waits; the bare write follows it.
  rig.Tk.At(rig.Tk.NowUs() + 30'000, [&] { rig.Form1().N3->trigger(); });
  rig.Button(3, pbTitles)->click();
  rig.Tk.RunUntilIdle();

  const auto frames = rig.RequestsSince(mark);
  TWords expected{"sel 3 B4", "wr 3 01"};
  for (int a = 1; a <= 16; ++a) {
    expected.push_back("id " + std::to_string(a));
    if (a == 3) {
      const TWords reads = PollReads(3);
      expected.insert(expected.end(), reads.begin(), reads.end());
      expected.insert(expected.end(), {"sel 3 B4", "wr 3 01"});  // titles are on: the poll replays them
    }
  }
  ASSERT_EQ(Describe(frames), expected);
  // The first probe goes out only once the write's reply is complete: that reply cannot pass for unit 1.
  EXPECT_GE(frames[2].StartUs, ReplyTo(rig, frames[1]).EndUs);
  EXPECT_LT(frames[2].StartUs - ReplyTo(rig, frames[1]).EndUs, 1'000);
  EXPECT_EQ(FoundCount, 1);
  // Only unit 3 is found, and no status file is made for a unit at address 1.
  EXPECT_EQ(FoundUnits[1], 3);
  EXPECT_FALSE(FileExists("Status1.log"));
  EXPECT_TRUE(rig.MessageTexts().empty()) << rig.MessageTexts()[0];
}

TEST(LinkOperations, AClickQueuedBehindAnUnansweredBareWriteWaitsForItsTimeOutWhichIsReported) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  WriteFileBytes("Status3.log", "0 0 0 1 0 0 0 0 0 0 \r\n");
  rig.StartOnCom1();
  // Only the first write is silent, so the queued click's own write is answered.
  unit.AddFault(TSimFault::Silent().For(cmdWrite).Times(1));
  const size_t mark = rig.Mark();
  rig.Tk.At(rig.Tk.NowUs() + 30'000, [&] { TPanelRig::PressAndRelease(rig.Indicator(3, 1)); });
  rig.Button(3, pbTitles)->click();
  rig.Tk.RunUntilIdle();

  const auto frames = rig.RequestsSince(mark);
  ASSERT_EQ(Describe(frames), Joined({{"sel 3 B4", "wr 3 01"}, Five(3, 0x4E, 0x01)}));
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Text, "Устройство не подключено");
  EXPECT_EQ(rig.Tk.Messages()[0].TimeUs, frames[1].StartUs + 250'000);
  // Nothing went out on top of the awaited reply: the click starts once the time-out has run.
  EXPECT_GE(frames[2].StartUs, frames[1].StartUs + 250'000);
  EXPECT_EQ(rig.Indicator(3, 1)->BrushColor(), clLime);
}

TEST(FailedFileWrites, AnIndicatorKeepsItsStateAndNothingIsWrittenToTheUnit) {
  TPanelRig rig;
  rig.AddUnit(3);
  rig.StartOnCom1();
  fs::remove("Status3.log");
  // A directory at the file's path makes the rewrite fail, so the selection cannot be stored.
  fs::create_directory("Status3.log");  // cannot be replaced by a file

  // The file write comes before the unit write, so its failure stops the operation after the read:
  // one error message, the indicator and values unchanged.
  EXPECT_EQ(rig.Click(3, 15), Three(3, 0x94));
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Kind, TMessageKind::mkError);
  EXPECT_EQ(rig.Indicator(3, 15)->BrushColor(), clRed);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[15], 0);
  EXPECT_EQ(rig.Unit(3).StatusValues, TStatusValues{});
  EXPECT_TRUE(rig.Indicator(3, 15)->isEnabled());
  EXPECT_FALSE(LinkState.RegisterMode);
  EXPECT_FALSE(LinkOperationRunning());

  // Once the file can be written again, the same click goes through.
  fs::remove("Status3.log");
  // The unit held 0, so its low two bits write back 0x00 while the selection goes to the file.
  EXPECT_EQ(rig.Click(3, 15), Five(3, 0x94, 0x00));
  EXPECT_EQ(rig.Indicator(3, 15)->BrushColor(), clLime);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 1 0 0 0 0 0 0 0 \r\n");
}

TEST(FailedFileWrites, TheButtonsKeepTheScreenMemoryAndFileAsTheyWere) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  const std::string saved = "1 0 0 0 1 0 0 0 0 0 \r\n";
  WriteFileBytes("Status3.log", saved);
  rig.StartOnCom1();
  const TStatusValues values = rig.Unit(3).StatusValues;

  // Lives to the end of the test, so both button clicks hit the failing rewrite.
  TFailingFileWrites full;
  // Each button stores the file first and sends nothing when that fails, leaving screen, memory,
  // locks and registers as they were.
  EXPECT_EQ(rig.ClickButton(3, pbTitles), TWords{});
  EXPECT_EQ(rig.ClickButton(3, pbAuxInput), TWords{});
  ASSERT_EQ(rig.Tk.Messages().size(), 2u);
  for (auto& m : rig.Tk.Messages()) EXPECT_EQ(m.Kind, TMessageKind::mkError);
  EXPECT_EQ(ReadFileBytes("Status3.log"), saved);
  EXPECT_EQ(rig.Unit(3).StatusValues, values);
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 0);
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbAuxInput], 0);
  EXPECT_FALSE(TitlesLocked);
  EXPECT_FALSE(AuxLocked);
  EXPECT_EQ(rig.Button(3, pbTitles)->GlyphFile(), "Bmp\\TitOff.bmp");
  EXPECT_EQ(rig.Button(3, pbAuxInput)->GlyphFile(), "Bmp\\AuxOff.bmp");
  EXPECT_TRUE(rig.Button(3, pbTitles)->isEnabled());
  EXPECT_FALSE(LinkState.RegisterMode);
  EXPECT_EQ(unit.Register(0x54), 0);
  EXPECT_EQ(unit.Register(0x52), 0);
}

TEST(MissingImages, ATitlesClickStillSwitchesTheUnitAndTheFileAndShowsACaption) {
  TPanelRig rig;
  auto& unit = rig.AddUnit(3);
  WriteFileBytes("Status3.log", "1 0 0 0 0 0 0 0 0 0 \r\n");
  rig.StartOnCom1();
  // The image for the on state is gone while the off image stays, so the button falls back to a
  // caption.
  fs::remove("Bmp/TitOn.bmp");

  const size_t mark = rig.Mark();
  EXPECT_EQ(rig.ClickButton(3, pbTitles), (TWords{"sel 3 54", "wr 3 01"}));
  TPanelButton* titles = rig.Button(3, pbTitles);
  EXPECT_EQ(titles->text().toStdString(), "Титры: вкл");
  EXPECT_TRUE(titles->icon().isNull());
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
  EXPECT_TRUE(TitlesLocked);
  EXPECT_EQ(unit.Register(0x54), 1);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 0 0 0 0 0 0 0 1 0 \r\n");
  EXPECT_TRUE(titles->isEnabled());
  EXPECT_FALSE(LinkState.RegisterMode);
  ASSERT_EQ(rig.Tk.Messages().size(), 1u);
  EXPECT_EQ(rig.Tk.Messages()[0].Text, "Cannot open file \"Bmp\\TitOn.bmp\". No such file or directory");
  // The missing-image message comes at least 60 ms after the last request started, once the switch
  // is done.
  EXPECT_GE(rig.Tk.Messages()[0].TimeUs, rig.RequestsSince(mark).back().StartUs + 60'000);

  // The picture that is there comes back with the next switch.
  rig.Tk.ClearMessages();
  // Switching off finds its image, so the caption is cleared and no message is shown.
  rig.ClickButton(3, pbTitles);
  EXPECT_TRUE(titles->text().isEmpty());
  EXPECT_EQ(titles->GlyphFile(), "Bmp\\TitOff.bmp");
  EXPECT_TRUE(rig.Tk.Messages().empty());
}

}  // namespace
