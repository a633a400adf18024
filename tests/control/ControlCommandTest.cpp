// orvel-ctl's command line and the commands it and the control socket take: what each form means, and
// every refusal saying what is wrong.
#include <gtest/gtest.h>

#include <set>

#include "control/ControlCommand.h"
#include "ctl/CtlOptions.h"
#include "settings/Parameters.h"

namespace {

// Takes the words by value so each test can pass a brace list; a refusal throws straight out of
// the test and fails it.
TControlCommand Parse(std::vector<std::string> words) { return ParseControlCommand(words); }

// Returns the text of the EUsageError that ParseControlCommand throws, or "accepted" when it
// parses, so an EXPECT_EQ shows what was wrong either way; any other exception leaves the test.
std::string Refusal(std::vector<std::string> words) {
  try {
    ParseControlCommand(words);
  } catch (const EUsageError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ControlCommand, EachCommandTakesItsArguments) {
  const auto set = Parse({"set", "3", "K2", "logo2", "on"});
  EXPECT_EQ(set.Kind, TCommandKind::ckSet);
  EXPECT_EQ(set.Unit, 3);
  EXPECT_EQ(set.Channel, 2);
  // Row is 3 for logo2, the third of the rows as the refusal lists them.
  EXPECT_EQ(set.Row, 3);
  EXPECT_TRUE(set.On);
  EXPECT_EQ(Parse({"set", "32", "к4", "aux", "off"}).Channel, 4) << "the Cyrillic К of the panels too";

  // Channels is an optional array of five flags indexed by channel number, with slot 0 unused, so
  // K1,K3 sets slots 1 and 3.
  const auto titles = Parse({"titles", "7", "on", "--channels", "K1,K3"});
  ASSERT_TRUE(titles.Channels);
  EXPECT_EQ(*titles.Channels, (std::array<bool, 5>{false, true, false, true, false}));
  // The option may also be written as --channels=LIST, and it may stand before the unit.
  EXPECT_EQ(Parse({"aux", "--channels=K4", "7", "off"}).Channels->at(4), true);
  // Without --channels the optional stays empty, which is not the same as a selection of no
  // channels.
  EXPECT_FALSE(Parse({"aux", "7", "off"}).Channels);

  // A parameter may be named by its channel and the tree's text as well as by its name; with no
  // value word the action is a read.
  const auto read = Parse({"param", "3", "K2 Яркость"});
  EXPECT_EQ(read.Node, 19);
  EXPECT_EQ(read.Action, TParameterAction::paRead);
  EXPECT_EQ(Parse({"param", "3", "K2.brightness", "+"}).Action, TParameterAction::paUp);
  EXPECT_EQ(Parse({"param", "3", "K2.brightness", "-"}).Action, TParameterAction::paDown);
  EXPECT_EQ(Parse({"param", "3", "line_delay", "default"}).Action, TParameterAction::paDefault);
  const auto value = Parse({"param", "3", "logo1.x", "255"});
  EXPECT_EQ(value.Action, TParameterAction::paValue);
  EXPECT_EQ(value.Value, 255);
  // For a switch, on is taken as the value 1.
  EXPECT_EQ(Parse({"param", "3", "K1.agc", "on"}).Value, 1);

  // Without a file name, File stays empty.
  EXPECT_EQ(Parse({"backup", "3"}).File, "");
  EXPECT_EQ(Parse({"backup", "3", "unit3.json"}).File, "unit3.json");
  EXPECT_EQ(Parse({"restore", "7", "unit3.json"}).Kind, TCommandKind::ckRestore);
  // params only lists names and needs no bus; scan does.
  EXPECT_FALSE(Parse({"params"}).NeedsBus());
  EXPECT_TRUE(Parse({"scan"}).NeedsBus());
  EXPECT_EQ(Parse({"watch"}).Kind, TCommandKind::ckWatch);
}

TEST(ControlCommand, ARefusalSaysWhatIsWrong) {
  EXPECT_EQ(Refusal({}), "no command given: scan, get, set, titles, aux, params, param, backup, restore or watch");
  EXPECT_EQ(Refusal({"switch", "3"}),
            "unknown command 'switch': scan, get, set, titles, aux, params, param, backup, restore or watch");
  // The unit must be a whole number from 1 to 32, so 0, 33 and a number with trailing letters are
  // all refused with the same text.
  EXPECT_EQ(Refusal({"get", "0"}), "unknown unit '0': a unit is its bus address, 1 to 32");
  EXPECT_EQ(Refusal({"get", "33"}), "unknown unit '33': a unit is its bus address, 1 to 32");
  EXPECT_EQ(Refusal({"get", "3x"}), "unknown unit '3x': a unit is its bus address, 1 to 32");
  EXPECT_EQ(Refusal({"get"}), "usage: get UNIT");
  // K5 is refused although Channels has five slots, because slot 0 is unused and the channels are
  // 1 to 4.
  EXPECT_EQ(Refusal({"set", "3", "K5", "bars", "on"}), "unknown channel 'K5': K1, K2, K3 or K4");
  EXPECT_EQ(Refusal({"set", "3", "K1", "logo", "on"}), "unknown row 'logo': bars, logo1, logo2, titles or aux");
  // set takes only on or off, while param on a switch takes 1 and 0 as well.
  EXPECT_EQ(Refusal({"set", "3", "K1", "bars", "1"}), "'1' is neither on nor off");
  EXPECT_EQ(Refusal({"titles", "3", "on", "--channels", "K1,K9"}),
            "--channels: unknown channel 'K9': a list such as K1,K3");
  EXPECT_EQ(Refusal({"titles", "3", "on", "--channels"}), "--channels needs a list of channels, such as K1,K3");
  // --channels is refused on commands other than titles and aux, even with a valid list.
  EXPECT_EQ(Refusal({"get", "3", "--channels", "K1"}), "--channels goes with titles and aux only");
  EXPECT_EQ(Refusal({"param", "3", "K2.sharpness"}), "unknown parameter 'K2.sharpness' (orvel-ctl params lists them)");
  // A parameter's value must be 0 to 255 here, whatever that unit's own descriptor allows.
  EXPECT_EQ(Refusal({"param", "3", "K2.brightness", "256"}),
            "'256' is no value for K2.brightness: a number 0 to 255, +, - or default");
  // A switch has no step, so + is refused.
  EXPECT_EQ(Refusal({"param", "3", "K1.agc", "+"}), "K1.agc is a switch: on, off, 1 or 0");
  EXPECT_EQ(Refusal({"param", "3", "K1.agc", "2"}), "'2' is no value for K1.agc: on, off, 1 or 0");
  EXPECT_EQ(Refusal({"restore", "3"}), "usage: restore UNIT FILE");
}

TEST(ControlCommand, ParameterNamesAndTheTreesTextsNameTheSameNodes) {
  std::set<std::string> names;
  // For each parameter node: its name is unique, looking the name up finds that node, it is not a
  // group, and its register maps back to it.
  for (int node : ParameterNodes()) {
    const TSettingsNode& p = SettingsNodes()[node];
    EXPECT_TRUE(names.insert(p.Name).second) << p.Name;
    EXPECT_EQ(FindParameter(p.Name), node) << p.Name;
    EXPECT_NE(p.Kind, nkGroup);
    EXPECT_EQ(ParameterAtRegister(*p.Register), node);
  }
  // As many distinct names as ParameterCount means ParameterNodes lists each parameter once.
  EXPECT_EQ(names.size(), size_t(ParameterCount));
  EXPECT_EQ(SettingsNodes()[19].Text, "Яркость");
  EXPECT_EQ(SettingsNodes()[19].Name, "K2.brightness");
  EXPECT_EQ(SettingsNodes()[16].Name, "K1.substitution");
  EXPECT_EQ(SettingsNodes()[7].Name, "logo2.choice");
  // Name lookup ignores case.
  EXPECT_EQ(FindParameter("k2.BRIGHTNESS"), 19);
  EXPECT_EQ(FindParameter("К2 Яркость"), 19) << "with the Cyrillic К";
  EXPECT_EQ(FindParameter("Логотип2 Выбор логотипа"), 7);
  EXPECT_EQ(FindParameter("Задержка по строке"), 8);
  // The tree's text alone is ambiguous when several channels or logos share it, so it finds
  // nothing.
  EXPECT_EQ(FindParameter("Яркость"), std::nullopt) << "four channels have one";
  EXPECT_EQ(FindParameter("Выбор логотипа"), std::nullopt) << "two logos have one";
  EXPECT_EQ(FindParameter("Настройки канала 2"), std::nullopt) << "a heading is no parameter";
  EXPECT_EQ(FindParameter(""), std::nullopt);
}

TEST(CtlOptions, OptionsStandAnywhereAndTheRestIsTheCommand) {
  const char* argv[] = {"orvel-ctl", "--json", "set", "3", "--port", "/dev/ttyUSB0", "K1", "--fast-bus", "bars", "on"};
  // The environment is read through the function passed in; returning nullptr means the variable
  // is unset.
  const auto o = ParseCtlOptions(10, argv, [](const char*) -> const char* { return nullptr; });
  EXPECT_TRUE(o.Json);
  EXPECT_TRUE(o.FastBus);
  EXPECT_EQ(o.Port, "/dev/ttyUSB0");
  EXPECT_EQ(o.Words, (std::vector<std::string>{"set", "3", "K1", "bars", "on"}));
  const char* user[] = {"orvel-ctl", "--user-data", "param", "3", "K2.brightness", "-"};
  const auto u = ParseCtlOptions(6, user, [](const char* name) -> const char* {
    return std::string(name) == "XDG_DATA_HOME" ? "/data" : nullptr;
  });
  // --user-data puts the data folder under XDG_DATA_HOME, in orvel-control.
  EXPECT_EQ(u.DataDirectory, "/data/orvel-control");
  EXPECT_EQ(u.Words.back(), "-") << "a lone minus is the step down, no option";
  // Puts the program name first, as argv has it, and returns the EUsageError text or "accepted".
  auto refusal = [](std::vector<const char*> args) -> std::string {
    args.insert(args.begin(), "orvel-ctl");
    try {
      ParseCtlOptions(int(args.size()), args.data(), [](const char*) -> const char* { return nullptr; });
    } catch (const EUsageError& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(refusal({"--data-dir", "a", "--user-data", "scan"}), "only one of --data-dir and --user-data may be given");
  EXPECT_EQ(refusal({"scan", "--port"}), "--port needs a value");
  EXPECT_EQ(refusal({"--verbose", "scan"}), "unknown option '--verbose'");
}

}  // namespace
