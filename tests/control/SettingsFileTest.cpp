// Settings files: what the writer writes reads back the same, and every file that is not one, or names
// what no unit has, is refused with where it goes wrong.
#include <gtest/gtest.h>

#include "settings/Parameters.h"
#include "settings/SettingsFile.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Two parameters with descriptors and one switch, node 22, whose descriptor fields are zero with
// the flag false.
TUnitSettings Example() {
  TUnitSettings s;
  s.Unit = 3;
  s.Saved = "2026-12-11T18:00:00Z";
  s.Parameters = {{1, 24, true, 0, 248, 16, 8}, {19, 6, true, 0, 10, 4, 2}, {22, 1, false, 0, 0, 0, 0}};
  return s;
}

// Returns ParseSettings' EJsonError text, or "accepted" so a wrong acceptance shows in the
// comparison.
std::string Refusal(const std::string& text) {
  try {
    ParseSettings(text);
  } catch (const EJsonError& e) {
    return e.what();
  }
  return "accepted";
}

// A file with `parameters` as its list.
std::string WithParameters(const std::string& parameters) {
  return "{\"format\": \"orvel-unit-settings\", \"version\": 1, \"unit\": 3, \"saved\": \"x\",\n"
         " \"parameters\": [" + parameters + "]}";
}

TEST(SettingsFile, WhatIsWrittenReadsBackTheSameOneParameterALine) {
  // One parameter per line, named by node name; a switch is written without min, max, default and
  // step.
  const std::string text = FormatSettings(Example());
  EXPECT_EQ(text,
            "{\n"
            "  \"format\": \"orvel-unit-settings\",\n"
            "  \"version\": 1,\n"
            "  \"unit\": 3,\n"
            "  \"saved\": \"2026-12-11T18:00:00Z\",\n"
            "  \"parameters\": [\n"
            "    {\"name\":\"logo1.x\",\"value\":24,\"min\":0,\"max\":248,\"default\":16,\"step\":8},\n"
            "    {\"name\":\"K2.brightness\",\"value\":6,\"min\":0,\"max\":10,\"default\":4,\"step\":2},\n"
            "    {\"name\":\"K2.agc\",\"value\":1}\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(ParseSettings(text), Example());
  // The tree's order whatever the file's, and any blanks between the tokens.
  const TUnitSettings reordered = ParseSettings(WithParameters(
      "{\"value\":1,\"name\":\"K2.agc\"},\r\n\t{\"name\":\"logo1.x\",\"value\":24,\"min\":0,\"max\":248,\"default\":16,"
      "\"step\":8}"));
  EXPECT_EQ(reordered.Parameters.front().Node, 1);

  TScratchDirectory dir(false);
  WriteSettingsFile("unit3.json", Example());
  EXPECT_EQ(ReadSettingsFile("unit3.json"), Example());
  WriteFileBytes("bad.json", WithParameters("{\"name\":\"K9.agc\",\"value\":1}"));
  try {
    ReadSettingsFile("bad.json");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    // ReadSettingsFile puts the file's name before the parser's line and column.
    EXPECT_STREQ(e.what(), "bad.json: line 2, column 25: unknown parameter \"K9.agc\"");
  }
  // A file that cannot be read throws EInOutError, not a JSON error.
  EXPECT_THROW(ReadSettingsFile("missing.json"), EInOutError);
}

TEST(SettingsFile, AnythingElseIsRefusedWithWhereItGoesWrong) {
  EXPECT_EQ(Refusal(""), "line 1, column 1: the text ends where a value should be");
  EXPECT_EQ(Refusal("{\"format\": \"orvel-unit-settings\",}"), "line 1, column 34: expected a member's name in quotes");
  EXPECT_EQ(Refusal("{\"format\": \"orvel-unit-settings\"} x"), "line 1, column 35: more text after the value");
  EXPECT_EQ(Refusal("[1, 2]"), "line 1, column 1: a settings file must be an object");
  EXPECT_EQ(Refusal("{\"format\": \"other\", \"version\": 1}"),
            "line 1, column 12: not a settings file of ORVEL units (\"format\" is \"other\", not \"orvel-unit-settings\")");
  EXPECT_EQ(Refusal("{\"format\": \"orvel-unit-settings\", \"version\": 2}"),
            "line 1, column 46: version 2 is not known (this program reads version 1)");
  EXPECT_EQ(Refusal("{\"format\": \"orvel-unit-settings\", \"version\": 1, \"unit\": 3, \"saved\": \"x\"}"),
            "line 1, column 1: the file: \"parameters\" is missing");
  EXPECT_EQ(Refusal("{\"format\": \"orvel-unit-settings\", \"comment\": 1}"),
            "line 1, column 46: the file: unknown member \"comment\"");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.agc\",\"value\":1},\n{\"name\":\"K2.agc\",\"value\":0}")),
            "line 3, column 1: parameter \"K2.agc\" is given twice");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2 Яркость\",\"value\":1}")),
            "line 2, column 25: unknown parameter \"K2 Яркость\"");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.brightness\",\"value\":300,\"min\":0,\"max\":255,\"default\":1,\"step\":1}")),
            "line 2, column 49: parameter \"K2.brightness\": \"value\" must lie within 0 to 255, not 300");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.brightness\",\"value\":3}")),
            "line 2, column 17: parameter \"K2.brightness\": \"min\" is missing");
  // A switch may carry only name and value, so min is an unknown member.
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.agc\",\"value\":1,\"min\":0}")),
            "line 2, column 50: parameter \"K2.agc\" (a switch, without a descriptor): unknown member \"min\"");
  // A fraction is refused by the number reader before any member's type is checked.
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.agc\",\"value\":1.5}")),
            "line 2, column 43: only whole numbers are taken");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.agc\",\"value\":\"1\"}")),
            "line 2, column 42: parameter \"K2.agc\": \"value\" must be a whole number");
  EXPECT_EQ(Refusal(WithParameters("{\"name\":\"K2.agc\",\"name\":\"K2.vtr\",\"value\":1}")),
            "line 2, column 34: \"name\" is given twice");
  EXPECT_EQ(Refusal("{\"format\": \"orvel\xC0\xAF\"}"), "line 1, column 18: not UTF-8");
  // The 65th bracket, at column 65, is the first past the 64 levels allowed.
  EXPECT_EQ(Refusal(std::string(70, '[') + std::string(70, ']')), "line 1, column 65: nested deeper than 64 levels");
  EXPECT_EQ(Refusal(std::string(MaxSettingsFileBytes + 1, ' ')),
            "line 1, column 1: longer than 256 KiB: not a settings file");
}

}  // namespace
