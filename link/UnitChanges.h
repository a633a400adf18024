#pragma once
// What was changed on a unit, by the operator in the windows or by a command from outside, told to whoever
// watches (the control socket's `watch`). The windows and the commands report it once the unit has it.
#include <cstdint>
#include <functional>

struct TUnitChange {
  enum TKind { ucIndicator, ucButton, ucParameter };
  TKind Kind = ucIndicator;
  uint8_t Unit = 0;
  int Indicator = 0;     // ucIndicator: 1..20 (rows 4 and 5: the channel's selection)
  int Button = 0;        // ucButton: 1 titles, 2 auxiliary input
  uint8_t Register = 0;  // ucParameter: the parameter's register
  int Value = 0;         // 1 on, 0 off; a parameter's byte
  bool FromOutside = false;  // a command from outside rather than the operator
};

// Set by the application; nothing is told when unset.
extern std::function<void(const TUnitChange&)> OnUnitChange;
void ReportUnitChange(const TUnitChange& change);
