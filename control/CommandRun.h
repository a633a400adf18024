#pragma once
// Inside control/: one command while its link operation runs, and the pieces its kinds share.
#include <cstdint>
#include <string>
#include <vector>

#include "control/ControlRun.h"

struct TCommandRun {
  const TControlCommand& Command;
  TControlHost& Host;
  const TUnitSettings* Restore;
  TControlAnswer Answer;
  // The link's messages since they were last taken (it tells of missing replies and refusals so).
  std::vector<std::string> Messages;

  // The messages taken as errors about `what` ("unit 3", "K2.brightness on unit 3"); false when there were
  // none. Each says what and why in one line.
  bool TakeMessages(const std::string& what);
  // An error about a request of `what` that brought nothing: the status of the reply that came, if one did.
  void Unanswered(const std::string& what, uint8_t status);
};

// Counts the requests sent and the replies that came whole from its making on.
class TReplyTally {
 public:
  TReplyTally();
  int Sent() const;
  int Unanswered() const;

 private:
  uint32_t sent_, replied_;
};

// "unit 3".
std::string UnitText(int unit);

// The command kinds.
void RunScan(TCommandRun& run);
void RunGet(TCommandRun& run);
void RunSet(TCommandRun& run);
void RunTitlesOrAux(TCommandRun& run);
void RunParam(TCommandRun& run);
void RunBackup(TCommandRun& run);
void RunRestore(TCommandRun& run);
