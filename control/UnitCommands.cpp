// scan, get, set, titles and aux: the panels' switches, with the poll's, the click's and the buttons' frames.
#include <array>
#include <optional>

#include "control/CommandRun.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/RegisterMap.h"
#include "link/UnitChanges.h"
#include "link/UnitExchanges.h"

namespace {

// On is indexed by indicator number, 1 to IndicatorCount, and index 0 stays unused. Row r, channel
// c sits at (r - 1) * IndicatorsPerRow + c, as StateText and StateJson compute it.
struct TUnitState {
  std::array<std::optional<bool>, IndicatorCount + 1> On{};  // unknown where a read brought nothing
  bool TitlesButton = false;
  bool AuxButton = false;
};

// The channel name and row name, joined by a space, as the indicator appears in messages.
std::string IndicatorText(int n) { return ChannelName(IndicatorChannel(n)) + " " + RowNames[IndicatorRow(n)]; }

// Rows 4 and 5 and the buttons, from what the program keeps for the unit.
void TakeStatus(TUnitState& state, const TStatusValues& status) {
  // Indicators from 13 on come from the kept status, not from a read. One counts as on only when
  // its value is exactly 1. The buttons count as on for any non-zero value.
  for (int n = 13; n <= IndicatorCount; ++n) state.On[n] = status[StatusIndex(StatusPositionOfIndicator(n))] == 1;
  state.TitlesButton = status[StatusIndex(spTitlesButton)] != 0;
  state.AuxButton = status[StatusIndex(spAuxButton)] != 0;
}

// The colour bars and logos as the poll reads them; the indicators it could not read are listed in `unread`.
void ReadSwitches(TCommandRun& run, int unit, TUnitState& state, std::vector<int>& unread) {
  // Stops at the first indicator whose row lies past irLogo2, so only the leading rows are read.
  // An unanswered read leaves the indicator unknown and lists it. An answered one is stored and
  // also shown on the host.
  for (int n = 1; n <= IndicatorCount && IndicatorRow(n) <= irLogo2; ++n) {
    const TByteRead read = ReadIndicatorRegister(uint8_t(unit), n);
    if (!read.Answered) {
      unread.push_back(n);
      continue;
    }
    // The register's bits for this indicator are tested through its mask; any set bit means on.
    const bool on = (read.Value & *IndicatorBitMask(n)) != 0;
    state.On[n] = on;
    run.Host.ShowIndicator(unit, n, on);
  }
}

// One failure names every unread indicator, comma-separated; nothing is added when the list is
// empty.
void FailUnread(TCommandRun& run, int unit, const std::vector<int>& unread) {
  if (unread.empty()) return;
  std::string list;
  for (int n : unread) list += (list.empty() ? "" : ", ") + IndicatorText(n);
  run.Answer.Fail(ExitUnit, UnitText(unit) + " did not answer the reads of " + list);
}

// A header of channel columns, then one line per row. The row name is padded to 8 characters and
// each cell to 5, holding "on", "off" or "?" for unknown. The titles and auxiliary rows append
// their button state, and trailing spaces are trimmed. For example, a row with only its first cell
// on and the rest unknown ends "on   ?    ?    ?".
std::string StateText(int unit, const TUnitState& state) {
  std::string text = UnitText(unit) + "\n        K1   K2   K3   K4\n";
  for (int row = 1; row <= 5; ++row) {
    std::string line = RowNames[row];
    line.resize(8, ' ');
    for (int c = 1; c <= ChannelCount; ++c) {
      const auto& on = state.On[size_t((row - 1) * IndicatorsPerRow + c)];
      std::string cell = on ? (*on ? "on" : "off") : "?";
      cell.resize(5, ' ');
      line += cell;
    }
    if (row == irTitles) line += std::string("button ") + (state.TitlesButton ? "on" : "off");
    if (row == irAuxInput) line += std::string("button ") + (state.AuxButton ? "on" : "off");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// One array per row name, holding true, false or null for unknown, plus the unit and both buttons.
TJson StateJson(int unit, const TUnitState& state) {
  TJson json = TJson::Object();
  json.Add("unit", unit);
  for (int row = 1; row <= 5; ++row) {
    TJson cells = TJson::Array();
    for (int c = 1; c <= ChannelCount; ++c) {
      const auto& on = state.On[size_t((row - 1) * IndicatorsPerRow + c)];
      cells.Push(on ? TJson(*on) : TJson());
    }
    json.Add(RowNames[row], std::move(cells));
  }
  json.Add("titles_button", state.TitlesButton).Add("aux_button", state.AuxButton);
  return json;
}

// Copies the change so the caller's value keeps its FromOutside flag.
void Report(const TUnitChange& change) {
  TUnitChange c = change;
  c.FromOutside = true;
  ReportUnitChange(c);
}

// The row's four channel positions follow one another from spTitlesK1 or spAuxK1. Channel c is
// read at status[first + c - 2], so channel 1 sits one index below `first`. Index 0 of the result
// stays false, and a channel counts only when its value is exactly 1.
std::array<bool, 5> Selection(const TStatusValues& status, TIndicatorRow row) {
  std::array<bool, 5> selected{};
  const int first = row == irTitles ? spTitlesK1 : spAuxK1;
  for (int c = 1; c <= ChannelCount; ++c) selected[size_t(c)] = status[size_t(first + c - 2)] == 1;
  return selected;
}

// The selected channel names joined by commas without spaces, or "no channel" when none is
// selected.
std::string ChannelsText(const std::array<bool, 5>& selected) {
  std::string list;
  for (int c = 1; c <= ChannelCount; ++c)
    if (selected[size_t(c)]) list += (list.empty() ? "" : ",") + ChannelName(c);
  return list.empty() ? "no channel" : list;
}

TJson ChannelsJson(const std::array<bool, 5>& selected) {
  TJson list = TJson::Array();
  for (int c = 1; c <= ChannelCount; ++c)
    if (selected[size_t(c)]) list.Push(ChannelName(c));
  return list;
}

// The requests a button's operation sent that got no whole reply, as the command's error.
void CheckReplies(TCommandRun& run, const TReplyTally& tally, const std::string& what) {
  WaitForQuietLine();
  if (run.TakeMessages(what)) return;
  if (const int missing = tally.Unanswered())
    run.Answer.Fail(ExitUnit, what + ": " + std::to_string(missing) + " of " + std::to_string(tally.Sent()) +
                                  " requests got no reply");
}

}  // namespace

// Scanning stays set for the whole scan and is cleared before the failures are recorded. Each
// address is probed, and one whose probe timed out is skipped quietly. An address whose probe was
// answered but whose reads completed no reply is listed as silent, not found.
void RunScan(TCommandRun& run) {
  LinkState.Scanning = true;
  LinkState.ReplyTimedOut = false;
  std::vector<int> silent;
  TJson units = TJson::Array();
  int found = 0;
  for (int a = 1; a <= 16; ++a) {
    // A reply still on its way must not pass for this address's.
    WaitForQuietLine();
    ProbeDevice(uint8_t(a));
    if (LinkState.ReplyTimedOut) continue;
    const uint32_t repliesBefore = LinkState.RepliesCompleted;
    TUnitState state;
    std::vector<int> unread;
    ReadSwitches(run, a, state, unread);
    if (LinkState.RepliesCompleted == repliesBefore) {
      // Something answered the probe, but nothing the reads after it: most likely a late reply of another unit.
      silent.push_back(a);
      continue;
    }
    ++found;
    TakeStatus(state, run.Host.Status(a));
    FailUnread(run, a, unread);
    // StateText ends with a newline, so the extra "\n" leaves a blank line between units.
    run.Answer.Text += (found > 1 ? "\n" : "") + StateText(a, state);
    units.Push(StateJson(a, state));
  }
  bool addressless = false;
  // Address 0 is probed only when nothing answered at 1 to 16. A reply there sets `addressless`
  // and lengthens the failure message.
  if (found == 0) {
    ProbeDevice(0);
    addressless = !LinkState.ReplyTimedOut;
  }
  LinkState.Scanning = false;
  for (int a : silent)
    run.Answer.Fail(ExitUnit, "address " + std::to_string(a) + " answered its probe but none of the reads after it");
  if (found == 0)
    run.Answer.Fail(ExitUnit, addressless ? "no unit answers at addresses 1 to 16; one without an address answers at 0 "
                                            "(give it one with orvel-control, \"Задать адрес устройства\")"
                                          : "no unit answers at addresses 1 to 16");
  TJson silentJson = TJson::Array();
  for (int a : silent) silentJson.Push(a);
  // The JSON always carries units, silent and addressless, even when the scan failed.
  run.Answer.Json.Add("units", std::move(units)).Add("silent", std::move(silentJson));
  run.Answer.Json.Add("addressless", addressless);
}

// The tally starts before the reads, so it counts just this command's requests. Only when every
// request went unanswered is the unit reported unreachable. If some reads were answered, the state
// is still given, with the unread indicators as a failure.
void RunGet(TCommandRun& run) {
  const int unit = run.Command.Unit;
  const TReplyTally tally;
  TUnitState state;
  std::vector<int> unread;
  ReadSwitches(run, unit, state, unread);
  WaitForQuietLine();
  if (tally.Unanswered() == tally.Sent()) {
    run.Unanswered(UnitText(unit), LastReply().Status);
    return;
  }
  TakeStatus(state, run.Host.Status(unit));
  FailUnread(run, unit, unread);
  run.Answer.Text = StateText(unit, state);
  run.Answer.Json = StateJson(unit, state);
}

// Reads the indicator's register before writing anything. A read with no answer ends the command
// without writing.
void RunSet(TCommandRun& run) {
  const TControlCommand& c = run.Command;
  const int n = (c.Row - 1) * IndicatorsPerRow + c.Channel;
  const std::string what = IndicatorText(n) + " of " + UnitText(c.Unit);
  const TByteRead read = ReadForSwitch(uint8_t(c.Unit), n);
  if (!read.Answered) {
    // As a click: what an earlier read left is not written back.
    WaitForQuietLine();
    run.Unanswered(UnitText(c.Unit), LastReply().Status);
    return;
  }
  // Only the low two bits of the read value are carried on.
  uint8_t value = read.Value & 3;
  const TIndicatorRow row = IndicatorRow(n);
  bool changed = true;
  // Rows up to irLogo2 switch the indicator's bit in the register value. The titles and auxiliary
  // rows change the kept status instead, unless that row is locked.
  if (row <= irLogo2) {
    value = SwitchedIndicatorValue(n, value, c.On);
  } else if (row == irTitles ? run.Host.TitlesLocked() : run.Host.AuxLocked()) {
    // Even when locked, the register is still written below with the masked read value; only the
    // change report is skipped.
    changed = false;
    run.Answer.Fail(ExitUnit, what + " not changed: the " + (row == irTitles ? "titles" : "auxiliary-input") +
                                  " selection is locked while " + (row == irTitles ? "titles are" : "the input is") +
                                  " on");
  } else {
    TStatusValues status = run.Host.Status(c.Unit);
    status[StatusIndex(StatusPositionOfIndicator(n))] = c.On;
    run.Host.SetStatus(c.Unit, status);
  }
  const TReplyTally tally;
  WriteSwitched(uint8_t(c.Unit), n, value);
  LinkState.RegisterMode = false;
  // Only rows with a register bit are shown on the host here. The titles and auxiliary rows went
  // through SetStatus.
  if (row <= irLogo2) run.Host.ShowIndicator(c.Unit, n, c.On);
  if (changed) Report({TUnitChange::ucIndicator, uint8_t(c.Unit), n, 0, 0, c.On});
  CheckReplies(run, tally, what);
  run.Answer.Text = what + ": " + (c.On ? "on" : "off") + "\n";
  run.Answer.Json.Add("unit", c.Unit).Add("channel", ChannelName(c.Channel)).Add("row", RowNames[c.Row]);
  // "written" is the byte sent, as a number.
  run.Answer.Json.Add("on", c.On).Add("written", int(value));
}

void RunTitlesOrAux(TCommandRun& run) {
  const TControlCommand& c = run.Command;
  const bool titles = c.Kind == TCommandKind::ckTitles;
  const TIndicatorRow row = titles ? irTitles : irAuxInput;
  const std::string name = titles ? "titles" : "auxiliary input";
  const std::string what = name + " of " + UnitText(c.Unit);
  TStatusValues status = run.Host.Status(c.Unit);
  const bool titlesOn = status[StatusIndex(spTitlesButton)] != 0;
  const bool auxOn = status[StatusIndex(spAuxButton)] != 0;
  // Channels equal to the current selection pass even while the button is on. Different ones are
  // refused then with a usage error.
  if (c.Channels && *c.Channels != Selection(status, row)) {
    // The channels become the row's selection, as if clicked on the panel first; not while the button is
    // on, which keeps the selection it switched.
    if (titles ? titlesOn : auxOn)
      throw EUsageError("--channels: the " + name + " of " + UnitText(c.Unit) + " are on with " +
                        ChannelsText(Selection(status, row)) + "; switch them off before choosing other channels");
    const int first = titles ? spTitlesK1 : spAuxK1;
    for (int ch = 1; ch <= ChannelCount; ++ch) status[size_t(first + ch - 2)] = (*c.Channels)[size_t(ch)];
  }
  // This return comes before SetStatus, so a --channels change given with a refused switch-on is
  // not kept.
  if (titles && c.On && auxOn) {
    // As the button: titles do not go on while the unit's auxiliary input has the channels.
    run.Answer.Fail(ExitUnit, what + " not switched on: the auxiliary input is on");
    return;
  }
  const TReplyTally tally;
  // Titles: the titles lock follows the new state and the aux lock is kept. The titles selection
  // is then written with the new state.
  if (titles) {
    status[StatusIndex(spTitlesButton)] = c.On;
    run.Host.SetStatus(c.Unit, status);
    run.Host.SetLocks(c.On, run.Host.AuxLocked());
    WriteChannels(uint8_t(c.Unit), irTitles, Selection(status, irTitles), c.On, true);
    Report({TUnitChange::ucButton, uint8_t(c.Unit), 0, 1, 0, c.On});
  } else if (c.On) {
    status[StatusIndex(spAuxButton)] = 1;
    status[StatusIndex(spTitlesButton)] = 0;
    run.Host.SetStatus(c.Unit, status);
    run.Host.SetLocks(false, true);
    // Titles go off on the selected channels whether or not they were on.
    WriteChannels(uint8_t(c.Unit), irTitles, Selection(status, irTitles), 0);
    WriteChannels(uint8_t(c.Unit), irAuxInput, Selection(status, irAuxInput), 1);
    if (titlesOn) Report({TUnitChange::ucButton, uint8_t(c.Unit), 0, 1, 0, 0});
    Report({TUnitChange::ucButton, uint8_t(c.Unit), 0, 2, 0, 1});
  } else {
    status[StatusIndex(spAuxButton)] = 0;
    run.Host.SetStatus(c.Unit, status);
    run.Host.SetLocks(run.Host.TitlesLocked(), false);
    WriteChannels(uint8_t(c.Unit), irAuxInput, Selection(status, irAuxInput), 0);
    Report({TUnitChange::ucButton, uint8_t(c.Unit), 0, 2, 0, 0});
  }
  CheckReplies(run, tally, what);
  // The answer lists the row's selection after any --channels change.
  const auto selected = Selection(status, row);
  run.Answer.Text = what + ": " + (c.On ? "on" : "off") + " (" + ChannelsText(selected) + ")\n";
  run.Answer.Json.Add("unit", c.Unit).Add(titles ? "titles" : "aux", c.On).Add("channels", ChannelsJson(selected));
}
