// Commands from outside in the running program, on the virtual clock against simulated units: they send
// exactly the frames the windows send for the same action, the windows show what they changed, and what
// the link would say in a box becomes the command's error.
#include <gtest/gtest.h>

#include <QTest>
#include <optional>

#include "control/ControlRun.h"
#include "tests/settings/SettingsRig.h"

namespace {

// K2.brightness's node in SettingsNodes, as ControlCommandTest checks.
constexpr int K2Brightness = 19;

struct TCommandResult {
  TControlAnswer Answer;
  TWords Frames;
};

// Marks the rig's traffic, runs the parsed command against the windows' control host, drives the
// virtual clock until idle, and returns the answer with every frame sent since the mark; restore
// is the already-read file for a restore command.
TCommandResult Command(TPanelRig& rig, std::vector<std::string> words, const TUnitSettings* restore = nullptr) {
  const size_t mark = rig.Mark();
  std::optional<TControlAnswer> answer;
  RunControlCommand(ParseControlCommand(words), *rig.Windows->ControlHost, restore,
                    [&](TControlAnswer a) { answer = std::move(a); });
  // The answer comes through the callback once the queued operations end, so without running the
  // clock it would still be empty.
  rig.Tk.RunUntilIdle();
  // If the callback never ran, the test fails and a default answer is returned, so the checks that
  // follow still run.
  EXPECT_TRUE(answer) << "the command did not end";
  return {answer.value_or(TControlAnswer{}), rig.WordsSince(mark)};
}

TEST(ControlFrames, ASetSendsTheClicksFramesAndThePanelShowsIt) {
  TSettingsRig rig({3, 7});
  // The register starts with a value of its own, and after the set it reads 0x03, so the write
  // keeps what was already there.
  rig.Sim(3).SetRegister(0x6C, 0x01);
  const auto set = Command(rig, {"set", "3", "K2", "logo2", "on"});
  EXPECT_EQ(set.Answer.Exit, ExitDone) << set.Answer.Errors.front();
  EXPECT_EQ(rig.Sim(3).Register(0x6C), 0x03);
  EXPECT_EQ(rig.Unit(3).IndicatorOn[10], 1);
  EXPECT_EQ(rig.Indicator(3, 10)->BrushColor(), clLime);
  Command(rig, {"set", "3", "K2", "logo2", "off"});
  EXPECT_EQ(rig.Indicator(3, 10)->BrushColor(), clRed);
  // A set sends exactly what an operator's click sends when it switches the same indicator from
  // off to on.
  EXPECT_EQ(rig.Click(3, 10), set.Frames) << "the operator's click switching it on again";

  // The titles selection: the status file and the panel, as a click changes them.
  const auto titles = Command(rig, {"set", "3", "K3", "titles", "on"});
  // Switching K3's titles selection rewrites the unit's status file at once, as a click does.
  EXPECT_EQ(ReadFileBytes("Status3.log"), "0 0 1 0 0 0 0 0 0 0 \r\n");
  EXPECT_EQ(rig.Indicator(3, 15)->BrushColor(), clLime);
  Command(rig, {"set", "3", "K3", "titles", "off"});
  EXPECT_EQ(rig.Click(3, 15), titles.Frames);
  // Nothing was shown in a box.
  EXPECT_TRUE(rig.Tk.Messages().empty());
}

TEST(ControlFrames, TheTitlesCommandIsTheButtonsOperation) {
  TSettingsRig rig({3});
  Command(rig, {"set", "3", "K1", "titles", "on"});
  Command(rig, {"set", "3", "K4", "titles", "on"});
  // With K1 and K4 selected, titles on writes only those two channels' registers, then sets the
  // button and the global TitlesLocked.
  const auto on = Command(rig, {"titles", "3", "on"});
  EXPECT_EQ(on.Frames, (TWords{"sel 3 54", "wr 3 01", "sel 3 B4", "wr 3 01"}));
  EXPECT_EQ(rig.Unit(3).ButtonOn[pbTitles], 1);
  EXPECT_TRUE(TitlesLocked);
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 0 0 1 0 0 0 0 1 0 \r\n");
  // While titles are locked, a new selection is refused before any frame is sent.
  const auto refused = Command(rig, {"titles", "3", "on", "--channels", "K2"});
  EXPECT_EQ(refused.Answer.Exit, ExitUsage);
  EXPECT_TRUE(refused.Frames.empty());
  const auto off = Command(rig, {"titles", "3", "off"});
  // Each button click toggles, so the first repeats on and the second repeats off.
  EXPECT_EQ(rig.ClickButton(3, pbTitles), on.Frames) << "the button switching them on again";
  EXPECT_EQ(rig.ClickButton(3, pbTitles), off.Frames);

  // --channels makes the selection first, as clicks on the row would.
  const auto chosen = Command(rig, {"aux", "3", "on", "--channels", "K2,K3"});
  // The earlier titles selection is undone before the two chosen channels are written, and the
  // status line changes to match.
  EXPECT_EQ(chosen.Frames, (TWords{"sel 3 54", "wr 3 00", "sel 3 B4", "wr 3 00", "sel 3 72", "wr 3 01",
                                   "sel 3 92", "wr 3 01"}));
  EXPECT_EQ(ReadFileBytes("Status3.log"), "1 0 0 1 0 1 1 0 0 1 \r\n");
  EXPECT_EQ(rig.Indicator(3, 18)->BrushColor(), clLime);
}

TEST(ControlFrames, AParameterIsReadAndSteppedAsTheSettingsWindowDoesAndTheWindowShowsIt) {
  TSettingsRig rig({3});
  // Unit 3 holds 6 with the descriptor min 0, max 10, default 4, step 2, as the read answer
  // reports.
  rig.SetValue(3, 0x62, 6, {0, 10, 4, 2});
  const auto read = Command(rig, {"param", "3", "K2.brightness"});
  EXPECT_EQ(read.Frames, ValueRead(3, 0x62));
  EXPECT_EQ(read.Answer.Text, "K2.brightness of unit 3: 6 (0 to 10, default 4, step 2)\n");
  // + adds the step: 6 becomes 8.
  const auto up = Command(rig, {"param", "3", "K2.brightness", "+"});
  EXPECT_EQ(rig.Sim(3).Register(0x62), 8);
  // Put back to 6 so that selecting the parameter and pressing the window's button starts from the
  // same value and must give the same frames.
  rig.Sim(3).SetRegister(0x62, 6);
  const TWords selected = rig.Select(K2Brightness);
  EXPECT_EQ(selected + rig.Press(rig.Settings().BitBtn2), up.Frames);

  // Shown in the window, a parameter written from outside is read again there.
  const auto value = Command(rig, {"param", "3", "K2.brightness", "10"});
  // A value is read first to learn the range, then written, then read back so the window shows it.
  EXPECT_EQ(value.Frames, ValueRead(3, 0x62) + TWords({"sel 3 62", "wr 3 0A"}) + ValueRead(3, 0x62));
  EXPECT_EQ(rig.Screen(), "Яркость [10] - 0..5@5 + default");
  // 12 is above the max of 10: the read happens, then a usage exit with nothing written.
  const auto outside = Command(rig, {"param", "3", "K2.brightness", "12"});
  EXPECT_EQ(outside.Answer.Exit, ExitUsage);
  EXPECT_EQ(outside.Answer.Errors, (std::vector<std::string>{
                                       "12 is outside K2.brightness of unit 3's range, 0 to 10; nothing written"}));
  EXPECT_EQ(outside.Frames, ValueRead(3, 0x62)) << "read, and nothing written";
  const auto byDefault = Command(rig, {"param", "3", "K2.brightness", "default"});
  // default writes the descriptor's default, 4.
  EXPECT_EQ(byDefault.Frames, ValueRead(3, 0x62) + TWords({"sel 3 62", "wr 3 04"}) + ValueRead(3, 0x62));
}

TEST(ControlFrames, ARestoreWritesOnlyWhatDiffersReadsItBackAndReportsEachParameter) {
  TSettingsRig rig({3});
  rig.SetValue(3, 0x62, 6, {0, 10, 4, 2});
  rig.SetValue(3, 0x64, 5, {0, 10, 4, 2});
  rig.SetValue(3, 0x66, 5, {0, 10, 4, 2});
  rig.Sim(3).SetRegister(0x68, 0);
  // The file names unit 7 while the restore goes to unit 3; the unit number does not stop it.
  TUnitSettings file;
  file.Unit = 7;
  // Node 21's descriptor in the file allows up to 12 while the unit allows 10, so that one is
  // refused; a switch carries no descriptor.
  file.Parameters = {{K2Brightness, 8, true, 0, 10, 4, 2},  // differs: written
                     {20, 5, true, 0, 10, 4, 2},            // already equal
                     {21, 5, true, 0, 12, 4, 2},            // another descriptor: refused
                     {22, 1, false, 0, 0, 0, 0}};           // a switch: written
  const auto restore = Command(rig, {"restore", "3", "unit7.json"}, &file);
  // A differing parameter gets its read, a write and a read-back; an equal or refused one gets
  // only its read.
  const TWords expected = ValueRead(3, 0x62) + TWords({"sel 3 62", "wr 3 08", "sel 3 62", "rd 3 1"}) +
                          ValueRead(3, 0x64) + ValueRead(3, 0x66) + SwitchRead(3, 0x68) +
                          TWords({"sel 3 68", "wr 3 01", "sel 3 68", "rd 3 1"});
  EXPECT_EQ(restore.Frames, expected);
  EXPECT_EQ(rig.Sim(3).Register(0x62), 8);
  EXPECT_EQ(rig.Sim(3).Register(0x68), 1);
  // One refusal is enough to end with ExitUnit, though the others were written.
  EXPECT_EQ(restore.Answer.Exit, ExitUnit);
  EXPECT_EQ(restore.Answer.Text,
            "K2.brightness     written: was 6\n"
            "K2.contrast       already equal\n"
            "K2.saturation     refused: the unit's descriptor (0 to 10, default 4, step 2) differs from the file's "
            "(0 to 12, default 4, step 2)\n"
            "K2.agc            written: was 0\n"
            "unit 3: 2 written, 1 already equal, 1 refused, 0 not answered\n");
}

TEST(ControlFrames, WhatTheLinkWouldSayInABoxIsTheCommandsError) {
  TSettingsRig rig({3});
  const auto absent = Command(rig, {"set", "5", "K1", "bars", "on"});
  // An absent unit gets the click's two selects and one unanswered read, and nothing is written.
  EXPECT_EQ(absent.Frames, (TWords{"sel 5 4E", "sel 5 4E", "rd 5 1"})) << "nothing written, as a click";
  EXPECT_EQ(absent.Answer.Exit, ExitUnit);
  // The error quotes the text the link would have shown in its box.
  EXPECT_EQ(absent.Answer.Errors, (std::vector<std::string>{"unit 5 did not answer (\"Устройство не подключено\")"}));
  // The simulator now answers with this status, and the error names it in hex with its text.
  rig.Sim(3).ReplyStatus = 0x84;
  const auto refused = Command(rig, {"param", "3", "K1.vtr", "1"});
  EXPECT_EQ(refused.Answer.Errors,
            (std::vector<std::string>{"K1.vtr of unit 3 refused: status 0x84 (\"Команда не поддерживается\")"}));
  // No box is left on screen; the failure went into the answer instead.
  EXPECT_TRUE(rig.Tk.Messages().empty()) << rig.MessageTexts().front();
}

}  // namespace
