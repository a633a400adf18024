/*
 * Runs one parsed command on the serial link and gathers its outcome into a TControlAnswer.
 * RunControlCommand queues the work as a link operation. During the run it diverts the link's
 * messages into the run, dispatches by command kind and turns exceptions into exit statuses. It
 * then waits for the line to go quiet and clears the link's mode flags before handing the answer
 * to done. TakeMessages and Unanswered turn the collected link messages into answer errors,
 * TReplyTally counts requests without replies between two points, and TStatusFileHost keeps titles
 * and aux state in per-unit files.
 */
#include "control/ControlRun.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "control/CommandRun.h"
#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "serial/ComError.h"
#include "settings/Parameters.h"

void TControlAnswer::Fail(int exit, const std::string& error) {
  Errors.push_back(error);
  // The graver status stands: unreachable over usage over a unit's failure.
  auto rank = [](int e) { return e == ExitUnreachable ? 3 : e == ExitUsage ? 2 : e == ExitUnit ? 1 : 0; };
  // E.g. ExitUsage followed by Fail(ExitUnit) keeps 2, while a later Fail(ExitUnreachable) raises
  // it to 3.
  if (rank(exit) > rank(Exit)) Exit = exit;
}

std::string UnitText(int unit) { return "unit " + std::to_string(unit); }

bool TCommandRun::TakeMessages(const std::string& what) {
  // Returns whether any message was pending. Each message becomes an ExitUnit error prefixed with
  // what, and the three known link texts are reworded with their status codes.
  const bool any = !Messages.empty();
  for (const std::string& m : Messages) {
    if (m == TextNotConnected)
      Answer.Fail(ExitUnit, what + " did not answer (\"" + m + "\")");
    else if (m == TextDeviceFault)
      Answer.Fail(ExitUnit, what + " refused: status 0x83 (\"" + m + "\")");
    else if (m == TextNotSupported)
      Answer.Fail(ExitUnit, what + " refused: status 0x84 (\"" + m + "\")");
    else
      Answer.Fail(ExitUnit, what + ": " + m);
  }
  // Cleared so that a later TakeMessages in the same run does not report these again.
  Messages.clear();
  return any;
}

void TCommandRun::Unanswered(const std::string& what, uint8_t status) {
  // The link may have said it already (a time-out once register mode had ended).
  if (Messages.empty()) {
    // Only the two refusal codes count as refusals; any other status, 0 included, is reported as
    // no answer.
    if (status == statusDeviceFault || status == statusNotSupported)
      Messages.push_back(status == statusDeviceFault ? TextDeviceFault : TextNotSupported);
    else
      Messages.push_back(TextNotConnected);
  }
  TakeMessages(what);
}

// Snapshots the link's running counters when constructed; Sent and Unanswered report differences
// since then.
TReplyTally::TReplyTally() : sent_(LinkState.RequestsSent), replied_(LinkState.RepliesCompleted) {}

int TReplyTally::Sent() const { return int(LinkState.RequestsSent - sent_); }

int TReplyTally::Unanswered() const {
  const int replied = int(LinkState.RepliesCompleted - replied_);
  // Clamped at zero: e.g. 3 sent and 4 completed replies give 0, not -1.
  return replied >= Sent() ? 0 : Sent() - replied;
}

TStatusValues TStatusFileHost::Status(int unit) {
  TStatusValues values{};
  // A unit without a file has nothing stored yet: all off, as at the program's start.
  std::error_code missing;
  // An error from exists is kept in missing and treated as no file, so the values stay all off.
  if (std::filesystem::exists(Path(unit), missing)) ReadStatusFile(Path(unit), values);
  return values;
}

void TStatusFileHost::SetStatus(int unit, const TStatusValues& values) {
  // A data folder named but not made yet is made, as the program makes it.
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::create_directories(directory_, ignored);
  WriteStatusFile(Path(unit), values);
}

std::string TStatusFileHost::Path(int unit) const {
  // An empty directory gives the bare file name, which resolves against the working directory.
  return directory_.empty() ? StatusFileName(unit) : directory_ + "/" + StatusFileName(unit);
}

namespace {

void Dispatch(TCommandRun& run) {
  switch (run.Command.Kind) {
    case TCommandKind::ckScan: RunScan(run); break;
    case TCommandKind::ckGet: RunGet(run); break;
    case TCommandKind::ckSet: RunSet(run); break;
    case TCommandKind::ckTitles:
    case TCommandKind::ckAux: RunTitlesOrAux(run); break;
    case TCommandKind::ckParam: RunParam(run); break;
    case TCommandKind::ckBackup: RunBackup(run); break;
    case TCommandKind::ckRestore: RunRestore(run); break;
    // params and watch do nothing inside the operation; their run only yields the empty answer.
    case TCommandKind::ckParams:
    case TCommandKind::ckWatch: break;
  }
}

// The operation is over only when the line is quiet; a failure part-way leaves the line to quieten too.
void QuietLine(TCommandRun& run) {
  // Runs even after a failure, so the operation ends only once replies have stopped arriving; a
  // port error here is recorded as unreachable instead of escaping the operation.
  try {
    WaitForQuietLine();
  } catch (const std::exception& e) {
    run.Answer.Fail(ExitUnreachable, std::string("the port failed: ") + e.what());
  }
}

}  // namespace

void RunControlCommand(const TControlCommand& command, TControlHost& host, const TUnitSettings* restore,
                       std::function<void(TControlAnswer)> done, std::function<bool()> wanted) {
  // The command and the restore settings are copied into shared pointers because the lambda may
  // run after the caller has returned; host is captured by reference and must outlive the
  // operation.
  auto kept = std::make_shared<TControlCommand>(command);
  auto settings = restore ? std::make_shared<TUnitSettings>(*restore) : nullptr;
  RunLinkOperation([kept, settings, &host, done = std::move(done), wanted = std::move(wanted)] {
    // Checked when the operation's turn comes; returning here sends nothing and skips done.
    if (wanted && !wanted()) return;
    TCommandRun run{*kept, host, settings.get(), {}, {}};
    // While this is set, link messages are collected into run.Messages instead of being shown; it
    // is reset before done is called.
    DivertLinkMessages = [&run](const std::string& text, TMessageKind) { run.Messages.push_back(text); };
    try {
      Dispatch(run);
    } catch (const EUsageError& e) {
      run.Answer.Fail(ExitUsage, e.what());
    } catch (const EComPort& e) {
      run.Answer.Fail(ExitUnreachable, std::string("the port failed: ") + e.what());
    } catch (const std::exception& e) {
      run.Answer.Fail(ExitUnit, e.what());
    }
    QuietLine(run);
    // Cleared whatever the command did, so a failure part-way through a scan or a register-mode
    // write does not leave the link in that mode.
    LinkState.RegisterMode = false;
    LinkState.Scanning = false;
    // Messages not yet taken by a step are charged to the unit as a whole.
    run.TakeMessages(UnitText(run.Command.Unit));
    DivertLinkMessages = nullptr;
    done(std::move(run.Answer));
  });
}

TControlAnswer AnswerWithoutBus(const TControlCommand&) {
  TControlAnswer answer;
  TJson list = TJson::Array();
  // One text line and one JSON entry per parameter node, in ParameterNodes order.
  for (int i : ParameterNodes()) {
    const TSettingsNode& node = SettingsNodes()[i];
    // A node with a parent is shown as "parent text / own text".
    const std::string where = node.Parent >= 0 ? SettingsNodes()[node.Parent].Text + " / " + node.Text : node.Text;
    const bool isSwitch = IsSwitchKind(node.Kind);
    char line[160];
    // The name is padded to 17 columns and the kind to 6, and the register is printed as two hex
    // digits; the register is dereferenced here, so every parameter node needs one.
    std::snprintf(line, sizeof line, "%-17s %-6s 0x%02X  ", node.Name.c_str(), isSwitch ? "switch" : "value",
                  unsigned(*node.Register));
    answer.Text += line + where + "\n";
    TJson entry = TJson::Object();
    entry.Add("name", node.Name).Add("kind", isSwitch ? "switch" : "value").Add("register", int(*node.Register));
    entry.Add("text", where);
    list.Push(std::move(entry));
  }
  answer.Json.Add("parameters", std::move(list));
  return answer;
}
