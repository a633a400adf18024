#pragma once
// Running a command for the units as one link operation, and its answer: text for a person, a JSON object
// for a script, an exit status, and one line on standard error for each thing that went wrong. The same
// code serves orvel-ctl on a port of its own, the running program's control socket and the program's own
// menu entries for settings files.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/ControlCommand.h"
#include "panels/StatusFile.h"
#include "settings/SettingsFile.h"
#include "toolkit/Json.h"

// Exit statuses.
constexpr int ExitDone = 0;
constexpr int ExitUnit = 1;         // a unit did not answer or refused
constexpr int ExitUsage = 2;        // unknown command, unit, channel, row or parameter; value out of range
constexpr int ExitUnreachable = 3;  // the port or the running program could not be reached

struct TControlAnswer {
  int Exit = ExitDone;
  std::string Text;                   // for a person, lines ending in '\n'
  TJson Json = TJson::Object();       // for a script
  std::vector<std::string> Errors;    // one line each, without the newline
  std::optional<TUnitSettings> Settings;  // backup's

  // Records an error; the exit status becomes `exit` unless a graver one stands.
  void Fail(int exit, const std::string& error);
};

// Where a command finds and leaves what the unit cannot report (the titles and auxiliary-input state), and
// what the windows must show afterwards. Without the program: the status files, and no windows.
class TControlHost {
 public:
  virtual ~TControlHost() = default;
  // The unit's titles and auxiliary-input state.
  virtual TStatusValues Status(int unit) = 0;
  // The new state: into the unit's status file first (EInOutError: nothing changed), then shown.
  virtual void SetStatus(int unit, const TStatusValues& values) = 0;
  // The program-wide locks of the titles and auxiliary-input selections.
  virtual bool TitlesLocked() { return false; }
  virtual bool AuxLocked() { return false; }
  virtual void SetLocks(bool titles, bool aux) {}
  // A colour-bar or logo indicator (1..12) as the unit now holds it.
  virtual void ShowIndicator(int unit, int indicator, bool on) {}
  // A parameter now holds something else.
  virtual void ParameterWritten(int unit, uint8_t code) {}
};

// The status files in `directory` ("" for the working directory), as the program keeps them.
class TStatusFileHost : public TControlHost {
 public:
  explicit TStatusFileHost(std::string directory) : directory_(std::move(directory)) {}
  TStatusValues Status(int unit) override;
  void SetStatus(int unit, const TStatusValues& values) override;

 private:
  std::string Path(int unit) const;
  std::string directory_;
};

// Runs `command` as one link operation and calls `done` with its answer once the operation is over (at once
// when the link was free). `restore` holds the file's settings for a restore. The link's messages during
// the operation become the answer's errors; nothing is shown. When its turn comes and `wanted` says no (the
// client has gone meanwhile), nothing is sent and `done` is not called.
void RunControlCommand(const TControlCommand& command, TControlHost& host, const TUnitSettings* restore,
                       std::function<void(TControlAnswer)> done, std::function<bool()> wanted = nullptr);

// The answer of a command that needs no unit (params).
TControlAnswer AnswerWithoutBus(const TControlCommand& command);
