#pragma once
// A command for the units, as orvel-ctl takes it on its command line and the running program on its
// control socket: the words after the program's own options, e.g. "set 3 K1 logo2 on".
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Exceptions.h"

// The command is not one of those below, or names an unknown unit, channel, row, parameter or value.
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

enum class TCommandKind { ckScan, ckGet, ckSet, ckTitles, ckAux, ckParams, ckParam, ckBackup, ckRestore, ckWatch };

enum class TParameterAction { paRead, paValue, paUp, paDown, paDefault };

struct TControlCommand {
  TCommandKind Kind = TCommandKind::ckScan;
  int Unit = 0;
  // set: channel 1..4, row 1..5 (bars, logo1, logo2, titles, aux); set, titles, aux: on or off.
  int Channel = 0;
  int Row = 0;
  bool On = false;
  // titles, aux with --channels: the channels (index 1..4) this command works on.
  std::optional<std::array<bool, 5>> Channels;
  // param: the parameter's node in the settings tree, and what to do with it.
  int Node = -1;
  TParameterAction Action = TParameterAction::paRead;
  int Value = 0;  // paValue
  // backup (may be empty: standard output), restore.
  std::string File;

  // Whether the command talks to the units (all but params).
  bool NeedsBus() const { return Kind != TCommandKind::ckParams; }
};

// Raises EUsageError saying what is wrong.
TControlCommand ParseControlCommand(const std::vector<std::string>& words);

// The lowest and highest unit address a command takes.
constexpr int LowestUnit = 1, HighestUnit = 32;
// "bars", "logo1", "logo2", "titles", "aux" for rows 1..5.
extern const char* const RowNames[6];
// "K1".."K4".
std::string ChannelName(int channel);
// The commands, in the order the help lists them.
extern const std::vector<std::string> CommandNames;
