/*
 * Turns the control tool's command-line words into a TControlCommand, or throws EUsageError with a
 * one-line message naming what would have been accepted. ParseControlCommand first pulls every
 * --channels option out of the words, then dispatches on the first remaining word. Count checks
 * the word count, and the helpers Unit, Channel, Row, OnOff and Channels check each argument, all
 * resting on Whole. Every helper throws instead of returning a failure, so a caller gets either a
 * complete command or an exception.
 */
#include "control/ControlCommand.h"

#include "link/RegisterMap.h"
#include "settings/Parameters.h"

// Index 0 is empty so that row numbers 1 to 5 index the names directly; Row searches only 1 to 5,
// so the empty name never matches.
const char* const RowNames[6] = {"", "bars", "logo1", "logo2", "titles", "aux"};
const std::vector<std::string> CommandNames = {"scan", "get",    "set",    "titles",  "aux",
                                               "params", "param", "backup", "restore", "watch"};

std::string ChannelName(int channel) { return "K" + std::to_string(channel); }

namespace {

[[noreturn]] void Refuse(const std::string& why) { throw EUsageError(why); }

// A decimal number within low..high, nothing else.
std::optional<int> Whole(const std::string& text, int low, int high) {
  // At most four digits keeps n under 10000, so it cannot overflow; signs, spaces and the empty
  // string are refused. Leading zeros pass: "0255" with range 0..255 gives 255.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

int Unit(const std::string& word) {
  if (auto n = Whole(word, LowestUnit, HighestUnit)) return *n;
  Refuse("unknown unit '" + word + "': a unit is its bus address, " + std::to_string(LowestUnit) + " to " +
         std::to_string(HighestUnit));
}

// "K1".."K4" (either K, either case).
std::optional<int> ChannelOf(const std::string& word) {
  std::string digits;
  // The Latin form must be exactly two characters. The Cyrillic letter takes two bytes in UTF-8,
  // hence substr(2); what follows still has to pass Whole's range 1..ChannelCount.
  if (word.size() == 2 && (word[0] == 'K' || word[0] == 'k'))
    digits = word.substr(1);
  else if (word.rfind("К", 0) == 0 || word.rfind("к", 0) == 0)
    digits = word.substr(2);
  else
    return std::nullopt;
  return Whole(digits, 1, ChannelCount);
}

int Channel(const std::string& word) {
  if (auto c = ChannelOf(word)) return *c;
  Refuse("unknown channel '" + word + "': K1, K2, K3 or K4");
}

int Row(const std::string& word) {
  for (int r = 1; r <= 5; ++r)
    if (word == RowNames[r]) return r;
  Refuse("unknown row '" + word + "': bars, logo1, logo2, titles or aux");
}

bool OnOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  Refuse("'" + word + "' is neither on nor off");
}

// The result is indexed by channel number and index 0 stays false. An empty list, an empty item
// ("K1,,K3") or a trailing comma fails in ChannelOf and is refused. Repeated channels are
// accepted: "K1,k3,K1" sets entries 1 and 3.
std::array<bool, 5> Channels(const std::string& list) {
  std::array<bool, 5> chosen{};
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string word = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const auto c = ChannelOf(word);
    if (!c) Refuse("--channels: unknown channel '" + word + "': a list such as K1,K3");
    chosen[size_t(*c)] = true;
    if (comma == std::string::npos) return chosen;
    from = comma + 1;
  }
}

void Count(const std::vector<std::string>& words, size_t low, size_t high, const char* usage) {
  // Both bounds are inclusive and count the command name itself, so "get 3" is two words.
  if (words.size() < low || words.size() > high) Refuse(std::string("usage: ") + usage);
}

}  // namespace

TControlCommand ParseControlCommand(const std::vector<std::string>& given) {
  if (given.empty()) Refuse("no command given: scan, get, set, titles, aux, params, param, backup, restore or watch");
  // --channels may stand anywhere after titles and aux.
  std::vector<std::string> words;
  std::optional<std::string> channels;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] == "--channels") {
      if (i + 1 >= given.size()) Refuse("--channels needs a list of channels, such as K1,K3");
      if (channels) Refuse("--channels is given twice");
      channels = given[++i];
    } else if (given[i].rfind("--channels=", 0) == 0) {
      if (channels) Refuse("--channels is given twice");
      // 11 is the length of "--channels="; an empty value after the '=' reaches Channels and is
      // refused there.
      channels = given[i].substr(11);
    } else {
      words.push_back(given[i]);
    }
  }
  if (words.empty()) Refuse("no command given, only --channels");
  TControlCommand c;
  const std::string& name = words[0];
  if (name == "scan") {
    Count(words, 1, 1, "scan");
    c.Kind = TCommandKind::ckScan;
  } else if (name == "get") {
    Count(words, 2, 2, "get UNIT");
    c.Kind = TCommandKind::ckGet;
    c.Unit = Unit(words[1]);
  } else if (name == "set") {
    Count(words, 5, 5, "set UNIT CHANNEL ROW on|off");
    c.Kind = TCommandKind::ckSet;
    c.Unit = Unit(words[1]);
    c.Channel = Channel(words[2]);
    c.Row = Row(words[3]);
    c.On = OnOff(words[4]);
  } else if (name == "titles" || name == "aux") {
    Count(words, 3, 3, name == "titles" ? "titles UNIT on|off [--channels K1,K3]" : "aux UNIT on|off [--channels K1,K3]");
    c.Kind = name == "titles" ? TCommandKind::ckTitles : TCommandKind::ckAux;
    c.Unit = Unit(words[1]);
    c.On = OnOff(words[2]);
    // Without --channels, c.Channels keeps its default from TControlCommand.
    if (channels) c.Channels = Channels(*channels);
  } else if (name == "params") {
    Count(words, 1, 1, "params");
    c.Kind = TCommandKind::ckParams;
  } else if (name == "param") {
    Count(words, 3, 4, "param UNIT NAME [VALUE | + | - | default]");
    c.Kind = TCommandKind::ckParam;
    c.Unit = Unit(words[1]);
    const auto node = FindParameter(words[2]);
    if (!node) Refuse("unknown parameter '" + words[2] + "' (orvel-ctl params lists them)");
    c.Node = *node;
    // With only three words, Action and Value stay as TControlCommand initialises them.
    if (words.size() == 4) {
      const std::string& arg = words[3];
      const bool isSwitch = IsSwitchKind(SettingsNodes()[c.Node].Kind);
      // "+", "-" and "default" are tested first, so a switch meets a clear refusal for them and
      // never falls through to the number check.
      if (arg == "+" || arg == "-" || arg == "default") {
        if (isSwitch) Refuse(SettingsNodes()[c.Node].Name + " is a switch: on, off, 1 or 0");
        c.Action = arg == "+" ? TParameterAction::paUp : arg == "-" ? TParameterAction::paDown : TParameterAction::paDefault;
      } else if (isSwitch && (arg == "on" || arg == "off")) {
        c.Action = TParameterAction::paValue;
        c.Value = arg == "on";
      } else if (auto v = Whole(arg, 0, isSwitch ? 1 : 255)) {
        c.Action = TParameterAction::paValue;
        c.Value = *v;
      } else {
        Refuse("'" + arg + "' is no value for " + SettingsNodes()[c.Node].Name +
               (isSwitch ? ": on, off, 1 or 0" : ": a number 0 to 255, +, - or default"));
      }
    }
  } else if (name == "backup") {
    Count(words, 2, 3, "backup UNIT [FILE]");
    c.Kind = TCommandKind::ckBackup;
    c.Unit = Unit(words[1]);
    if (words.size() == 3) c.File = words[2];
  } else if (name == "restore") {
    Count(words, 3, 3, "restore UNIT FILE");
    c.Kind = TCommandKind::ckRestore;
    c.Unit = Unit(words[1]);
    c.File = words[2];
  } else if (name == "watch") {
    Count(words, 1, 1, "watch");
    c.Kind = TCommandKind::ckWatch;
  } else {
    Refuse("unknown command '" + name + "': scan, get, set, titles, aux, params, param, backup, restore or watch");
  }
  // This runs after the dispatch, so an unknown command or a wrong word count is reported ahead of
  // a misplaced --channels.
  if (channels && c.Kind != TCommandKind::ckTitles && c.Kind != TCommandKind::ckAux)
    Refuse("--channels goes with titles and aux only");
  return c;
}
