// param, backup and restore: the settings window's readings and writes.
#include <cstdio>

#include "control/CommandRun.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/UnitChanges.h"
#include "settings/ParameterExchanges.h"
#include "settings/Parameters.h"

namespace {

const TSettingsNode& Node(int index) { return SettingsNodes()[size_t(index)]; }

// E.g. DescriptorText(0, 255, 128, 1) gives "0 to 255, default 128, step 1".
std::string DescriptorText(uint8_t minimum, uint8_t maximum, uint8_t defaultValue, uint8_t step) {
  return std::to_string(minimum) + " to " + std::to_string(maximum) + ", default " + std::to_string(defaultValue) +
         ", step " + std::to_string(step);
}

void AddDescriptor(TJson& json, const TParameterReading& r) {
  json.Add("min", int(r.Minimum)).Add("max", int(r.Maximum)).Add("default", int(r.Default)).Add("step", int(r.Step));
}

// The node's reading as the settings window makes it; false, with the command's error, when it is incomplete.
bool Read(TCommandRun& run, int unit, int node, TParameterReading& reading, const std::string& what) {
  // Completeness is judged by the node's kind. An incomplete reading is passed to Unanswered with
  // its status, so a refusal status is reported as refused and anything else as no answer.
  reading = ReadParameter(uint8_t(unit), *Node(node).Register, Node(node).Kind);
  if (reading.Complete(Node(node).Kind)) return true;
  run.Unanswered(what, reading.Status);
  return false;
}

void ReportWritten(int unit, uint8_t code, uint8_t value, TControlHost& host) {
  // Marked FromOutside so that watchers see the change as made by orvel-ctl; the host is also told
  // which register changed.
  TUnitChange change{TUnitChange::ucParameter, uint8_t(unit), 0, 0, code, value};
  change.FromOutside = true;
  ReportUnitChange(change);
  host.ParameterWritten(unit, code);
}

}  // namespace

void RunParam(TCommandRun& run) {
  const TControlCommand& c = run.Command;
  const TSettingsNode& node = Node(c.Node);
  const uint8_t code = *node.Register;
  const bool isSwitch = IsSwitchKind(node.Kind);
  const std::string what = node.Name + " of " + UnitText(c.Unit);
  TParameterReading r;
  // Every action starts by reading: the reading supplies the descriptor for the checks and the old
  // value for "was".
  if (!Read(run, c.Unit, c.Node, r, what)) return;
  run.Answer.Json.Add("unit", c.Unit).Add("name", node.Name);
  const std::string described = isSwitch ? "" : " (" + DescriptorText(r.Minimum, r.Maximum, r.Default, r.Step) + ")";
  if (c.Action == TParameterAction::paRead) {
    run.Answer.Text = what + ": " + std::to_string(r.Value) + described + "\n";
    run.Answer.Json.Add("value", int(r.Value));
    if (!isSwitch) AddDescriptor(run.Answer.Json, r);
    return;
  }
  uint8_t value = r.Value;
  if (c.Action == TParameterAction::paValue) {
    // Switches skip the range check. Values must lie within the unit's own minimum and maximum,
    // e.g. 20 with a range of 30 to 200 is refused before anything is sent.
    value = uint8_t(c.Value);
    if (!isSwitch && (value < r.Minimum || value > r.Maximum))
      throw EUsageError(std::to_string(c.Value) + " is outside " + what + "'s range, " + std::to_string(r.Minimum) +
                        " to " + std::to_string(r.Maximum) + "; nothing written");
    WriteParameterBare(uint8_t(c.Unit), code, value);
  } else if (c.Action == TParameterAction::paDefault) {
    value = r.Default;
    // The tally is taken before the write, so Unanswered counts only this write's requests.
    const TReplyTally tally;
    WriteDefault(uint8_t(c.Unit), code, value);
    WaitForQuietLine();
    // Written in register mode, as the default button does, so the reply is looked at here.
    const TLastReply reply = LastReply();
    // A request without a reply, or a refusal status, means the default did not take; the function
    // returns before any change is reported.
    if (tally.Unanswered() || reply.Status == 0x83 || reply.Status == 0x84) {
      run.Unanswered(what, reply.Status);
      return;
    }
  } else {
    // Up and down need a steppable scale; the planned step starts from the current value's
    // position on that scale.
    if (!r.Scale().Steppable())
      throw EUsageError(what + " has no steps (" + DescriptorText(r.Minimum, r.Maximum, r.Default, r.Step) + ")");
    const TParameterStep step = PlannedStep(r.Scale(), r.Scale().PositionOf(r.Value),  r.Value,
                                            c.Action == TParameterAction::paUp ? +1 : -1);
    value = step.Value;
    WriteStep(uint8_t(c.Unit), code, step);
  }
  // Every write path except the default one ends here; any link message during the write makes it
  // an error, and no change is reported.
  WaitForQuietLine();
  if (run.TakeMessages(what)) return;
  ReportWritten(c.Unit, code, value, run.Host);
  // "(was n)" appears only when the value changed, e.g. "K2.brightness of unit 3: 130 (was 125)".
  run.Answer.Text = what + ": " + std::to_string(value) + (value != r.Value ? " (was " + std::to_string(r.Value) + ")" : "") +
                    described + "\n";
  run.Answer.Json.Add("value", int(value)).Add("was", int(r.Value));
  if (!isSwitch) AddDescriptor(run.Answer.Json, r);
}

void RunBackup(TCommandRun& run) {
  const int unit = run.Command.Unit;
  TUnitSettings settings;
  settings.Unit = unit;
  settings.Saved = SettingsTimeNow();
  std::string missing;
  for (int node : ParameterNodes()) {
    TParameterReading r;
    // A node that cannot be read is listed as missing, with its error already in the answer, and
    // the backup goes on with the next node.
    if (!Read(run, unit, node, r, Node(node).Name + " of " + UnitText(unit))) {
      missing += (missing.empty() ? "" : ", ") + Node(node).Name;
      continue;
    }
    TSavedParameter p{node, r.Value, !IsSwitchKind(Node(node).Kind), r.Minimum, r.Maximum, r.Default, r.Step};
    // Switches have no descriptor, so their four descriptor fields are stored as zeros.
    if (!p.Described) p.Minimum = p.Maximum = p.Default = p.Step = 0;
    settings.Parameters.push_back(p);
  }
  // Saved count over ParameterCount, e.g. "3 of 5" when two nodes went unread.
  const std::string count = std::to_string(settings.Parameters.size()) + " of " + std::to_string(ParameterCount);
  run.Answer.Text = UnitText(unit) + ": " + count + " parameters saved\n";
  if (!missing.empty()) run.Answer.Text += "left out, not answered: " + missing + "\n";
  run.Answer.Json.Add("unit", unit).Add("saved", int(settings.Parameters.size()));
  TJson left = TJson::Array();
  // Missing names are worked out again node by node, so the JSON list follows ParameterNodes
  // order, as the text does.
  for (int node : ParameterNodes()) {
    bool kept = false;
    for (auto& p : settings.Parameters) kept = kept || p.Node == node;
    if (!kept) left.Push(Node(node).Name);
  }
  run.Answer.Json.Add("missing", std::move(left));
  run.Answer.Settings = std::move(settings);
}

void RunRestore(TCommandRun& run) {
  const int unit = run.Command.Unit;
  // Set by RunControlCommand from the request's settings; a restore needs it present.
  const TUnitSettings& file = *run.Restore;
  int written = 0, equal = 0, refused = 0, unanswered = 0;
  TJson results = TJson::Array();
  std::string text;
  // Each saved parameter goes through reading, comparing, writing and reading back; a failure on
  // one does not stop the others.
  for (const TSavedParameter& saved : file.Parameters) {
    const TSettingsNode& node = Node(saved.Node);
    const std::string what = node.Name + " of " + UnitText(unit);
    const size_t errorsBefore = run.Answer.Errors.size();
    std::string result, detail;
    TParameterReading r;
    TJson entry = TJson::Object();
    entry.Add("name", node.Name).Add("value", int(saved.Value));
    if (!Read(run, unit, saved.Node, r, what)) {
      // A non-zero status means the unit answered with a refusal; zero means it did not answer.
      result = r.Status ? "refused" : "not answered";
    } else if (saved.Described && (r.Minimum != saved.Minimum || r.Maximum != saved.Maximum ||
                                   r.Default != saved.Default || r.Step != saved.Step)) {
      // Only for described values: a differing descriptor, e.g. step 5 in the file and step 1 on
      // the unit, refuses the value without writing it.
      result = "refused";
      detail = "the unit's descriptor (" + DescriptorText(r.Minimum, r.Maximum, r.Default, r.Step) +
               ") differs from the file's (" +
               DescriptorText(saved.Minimum, saved.Maximum, saved.Default, saved.Step) + ")";
    } else if (saved.Described && (saved.Value < r.Minimum || saved.Value > r.Maximum)) {
      // The saved value is checked against the unit's current range, not the file's.
      result = "refused";
      detail = std::to_string(saved.Value) + " is outside the unit's range, " + std::to_string(r.Minimum) + " to " +
               std::to_string(r.Maximum);
    } else if (r.Value == saved.Value) {
      // An equal value is not written at all.
      result = "already equal";
    } else {
      WriteParameterBare(uint8_t(unit), *node.Register, saved.Value);
      WaitForQuietLine();
      if (run.TakeMessages(what)) {
        // Whether the unit replied at all decides between refused and not answered.
        result = LastReply().Answered ? "refused" : "not answered";
      } else {
        // Reads the register back to confirm that the unit kept the value.
        const TByteRead back = ReadParameterValue(uint8_t(unit), *node.Register);
        if (!back.Answered) {
          result = "not answered";
          detail = "no reply to the reading back";
        } else if (back.Value != saved.Value) {
          result = "refused";
          detail = "reads back " + std::to_string(back.Value);
        } else {
          result = "written";
          detail = "was " + std::to_string(r.Value);
        }
        // Reported once a write went through, using the read-back value, or the saved value when
        // the reading back went unanswered.
        ReportWritten(unit, *node.Register, back.Answered ? back.Value : saved.Value, run.Host);
      }
    }
    // When the link already added an error, its text after "what " becomes the detail; otherwise a
    // refused or unanswered result adds its own ExitUnit error.
    if (run.Answer.Errors.size() > errorsBefore) {
      // The link's word for it, already the command's error: "did not answer (...)", "refused: status ...".
      detail = run.Answer.Errors.back().substr(what.size() + 1);
    } else if (result == "refused" || result == "not answered") {
      run.Answer.Fail(ExitUnit, what + " " + result + (detail.empty() ? "" : ": " + detail));
    }
    // Each comparison adds 0 or 1, so exactly one counter grows per parameter.
    written += result == "written";
    equal += result == "already equal";
    refused += result == "refused";
    unanswered += result == "not answered";
    std::string line = node.Name;
    // Names are padded to 18 columns so that the results line up.
    line.resize(18, ' ');
    // A detail that already starts with the result word or "did not answer" is printed alone, so
    // that it is not said twice, e.g. "refused: status 0x83 (...)".
    const bool said = detail.rfind(result, 0) == 0 || detail.rfind("did not answer", 0) == 0;
    text += line + (said ? detail : result + (detail.empty() ? "" : ": " + detail)) + "\n";
    entry.Add("result", result);
    if (!detail.empty()) entry.Add("detail", detail);
    results.Push(std::move(entry));
  }
  text += UnitText(unit) + ": " + std::to_string(written) + " written, " + std::to_string(equal) + " already equal, " +
          std::to_string(refused) + " refused, " + std::to_string(unanswered) + " not answered\n";
  run.Answer.Text = text;
  // from_unit is the unit recorded in the file, which may differ from the unit being restored.
  run.Answer.Json.Add("unit", unit).Add("from_unit", file.Unit).Add("parameters", std::move(results));
  run.Answer.Json.Add("written", written).Add("equal", equal).Add("refused", refused).Add("not_answered", unanswered);
}
