/*
 * Runs the settings window's register exchanges on the shared LinkState. Each function sets the
 * state up for one unit and register, drives the select, read and write frames through the link
 * helpers, and copies out what came back before it returns. Each exchange has a TRegisterModeEnd
 * local that clears register mode on every way out. PlannedStep is pure arithmetic on the scale
 * and touches no link state; WriteStep and WriteDefault set StepPending before their writes.
 */
#include "settings/ParameterExchanges.h"

#include <algorithm>

#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/UnitExchanges.h"
#include "settings/Parameters.h"

namespace {
// However an exchange ends, register mode ends with it.
struct TRegisterModeEnd {
  // The guard is declared before the first frame helper runs, so this clear comes after the last
  // one, whether the function returns or unwinds.
  ~TRegisterModeEnd() { LinkState.RegisterMode = false; }
};
}  // namespace

bool TParameterReading::Complete(TSettingsNodeKind kind) const {
  // A switch is complete once its byte came back; an adjustable value also needs its descriptor.
  return ValueRead && (IsSwitchKind(kind) || DescriptorRead);
}

TParameterReading ReadParameter(uint8_t address, uint8_t code, TSettingsNodeKind kind) {
  TLinkState& s = LinkState;
  TParameterReading r;
  TRegisterModeEnd end;
  SetUpRegisterExchange(address, code, 1);
  if (IsSwitchKind(kind)) {
    RunCommand(cmdSelect);
    ReadRegister();
    r.ValueRead = s.ReadAnswered;
    r.Value = s.CurrentValue;
  } else {
    ReadRegister();
    r.ValueRead = s.ReadAnswered;
    r.Value = s.CurrentValue;
    // Without the value the descriptor has nothing to place on the scale.
    if (r.ValueRead) {
      // The descriptor is read from its own register with s.Value set to 4, into Minimum, Maximum,
      // Default and Step. Register is put back to code straight away so the rest of the exchange
      // refers to the parameter again.
      s.Register = DescriptorRegister(code);
      s.Value = 4;
      ReadRegister();
      s.Register = code;
      r.DescriptorRead = s.ReadAnswered;
      r.Minimum = s.Minimum;
      r.Maximum = s.Maximum;
      r.Default = s.Default;
      r.Step = s.Step;
    }
    s.WriteCount = 1;
  }
  // Only an incomplete reading waits for the quiet line and takes the last reply's status. Any
  // status other than the two refusals becomes 0, which the caller reports as a unit that does not
  // answer.
  if (!r.Complete(kind)) {
    WaitForQuietLine();
    r.Status = LastReply().Status;
    if (r.Status != statusDeviceFault && r.Status != statusNotSupported) r.Status = 0;
  }
  return r;
}

void WriteParameterBare(uint8_t address, uint8_t code, uint8_t value, bool select) {
  TLinkState& s = LinkState;
  TRegisterModeEnd end;
  SetUpRegisterExchange(address, code, value);
  if (select) RunCommand(cmdSelect);
  s.CurrentValue = value;
  SendCommand(cmdWrite);
  // This clear comes right after the send, before the reply, so the reply is examined outside
  // register mode. The guard's clear on return repeats it.
  s.RegisterMode = false;
}

void WriteParameterPaced(uint8_t address, uint8_t code, uint8_t value) {
  TLinkState& s = LinkState;
  TRegisterModeEnd end;
  SetUpRegisterExchange(address, code, value);
  WriteRegister();
  s.CurrentValue = value;
}

TParameterStep PlannedStep(const TParameterScale& scale, int position, uint8_t value, int direction) {
  // "+" moves while the value is below Maximum, "-" while the position is above 0. A step that
  // does not move keeps the position and value passed in.
  TParameterStep step{direction > 0 ? value < scale.Maximum : position > 0, position, value};
  if (step.Moves) {
    // The clamp keeps the position within 0..Top. With Top 10 and position 10, "+" still moves
    // while the value is below Maximum: it stays at 10 and writes ValueAt(10).
    step.Position = std::clamp(position + direction, 0, scale.Top());
    step.Value = scale.ValueAt(step.Position);
  }
  return step;
}

void WriteStep(uint8_t address, uint8_t code, const TParameterStep& step) {
  LinkState.StepPending = true;
  // A moving step selects before its write; a step that does not move sends the unchanged value
  // with no select.
  WriteParameterBare(address, code, step.Value, step.Moves);
}

void WriteDefault(uint8_t address, uint8_t code, uint8_t defaultValue) {
  LinkState.StepPending = true;
  WriteParameterPaced(address, code, defaultValue);
}

TByteRead ReadParameterValue(uint8_t address, uint8_t code) {
  TLinkState& s = LinkState;
  TRegisterModeEnd end;
  SetUpRegisterExchange(address, code, 1);
  ReadRegister();
  // The result is built before the guard's destructor runs, so ReadAnswered and CurrentValue are
  // taken while register mode is still set.
  return {s.ReadAnswered, s.CurrentValue};
}
