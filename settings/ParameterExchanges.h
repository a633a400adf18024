#pragma once
// The settings window's exchanges with a unit, each written once: reading a parameter with its descriptor,
// and the writes of the check box, the step buttons and the default button. orvel-ctl and the settings
// files send the same frames through these. Each runs inside a link operation and ends with register mode
// clear.
#include <cstdint>

#include "link/RegisterMap.h"
#include "link/UnitExchanges.h"
#include "settings/ParameterScale.h"

struct TParameterReading {
  bool ValueRead = false;
  uint8_t Value = 0;
  bool DescriptorRead = false;  // a value's only; a switch has none
  uint8_t Minimum = 0, Maximum = 0, Default = 0, Step = 0;
  // The status byte of the last reply when the reading came back incomplete (0x83, 0x84: refused), else 0.
  uint8_t Status = 0;

  bool Complete(TSettingsNodeKind kind) const;
  TParameterScale Scale() const { return {Minimum, Maximum, Step}; }
};

// A switch: select, then select and read one byte. A value: select and read one byte, then, when it came,
// select code + 1 and read the four-byte descriptor. An incomplete reading waits for the line to be quiet
// (register mode still set, so the time-out passes silently: the caller tells it).
TParameterReading ReadParameter(uint8_t address, uint8_t code, TSettingsNodeKind kind);

// Select (unless `select` is false), then the byte written without the pacing wait; register mode ends at
// once, so the reply's status is examined and a missing reply is reported (the check box's and the step
// buttons' write).
void WriteParameterBare(uint8_t address, uint8_t code, uint8_t value, bool select = true);
// Select, then the byte written with its pacing wait, in register mode (the default button's).
void WriteParameterPaced(uint8_t address, uint8_t code, uint8_t value);

// What "+" (direction +1) or "-" (-1) does from the slider's `position`, the parameter holding `value`:
// "+" moves while the value is below the highest, "-" while the position is above 0; a step that does not
// move writes the value unchanged, without a select before it.
struct TParameterStep {
  bool Moves = false;
  int Position = 0;
  uint8_t Value = 0;
};
TParameterStep PlannedStep(const TParameterScale& scale, int position, uint8_t value, int direction);
// Its frames, with the step buttons' re-enabling asked of the write's reply.
void WriteStep(uint8_t address, uint8_t code, const TParameterStep& step);
// The default button's: the re-enabling asked, then the paced write of the default.
void WriteDefault(uint8_t address, uint8_t code, uint8_t defaultValue);

// A parameter's byte alone: select and read one byte (a reading back after a write).
TByteRead ReadParameterValue(uint8_t address, uint8_t code);
