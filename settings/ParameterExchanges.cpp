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
  ~TRegisterModeEnd() { LinkState.RegisterMode = false; }
};

void Point(uint8_t address, uint8_t code) {
  LinkState.Address = address;
  LinkState.Register = code;
  LinkState.WriteCount = 1;
}
}  // namespace

bool TParameterReading::Complete(TSettingsNodeKind kind) const {
  return ValueRead && (IsSwitchKind(kind) || DescriptorRead);
}

TParameterReading ReadParameter(uint8_t address, uint8_t code, TSettingsNodeKind kind) {
  TLinkState& s = LinkState;
  TParameterReading r;
  s.Address = address;
  s.Register = code;
  TRegisterModeEnd end;
  s.RegisterMode = true;
  if (IsSwitchKind(kind)) {
    RunCommand(cmdSelect);
    s.Value = 1;
    ReadRegister();
    r.ValueRead = s.ReadAnswered;
    r.Value = s.CurrentValue;
  } else {
    s.Value = 1;
    ReadRegister();
    r.ValueRead = s.ReadAnswered;
    r.Value = s.CurrentValue;
    // Without the value the descriptor has nothing to place on the scale.
    if (r.ValueRead) {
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
  if (!r.Complete(kind)) {
    WaitForQuietLine();
    r.Status = LastReply().Status;
    if (r.Status != statusDeviceFault && r.Status != statusNotSupported) r.Status = 0;
  }
  return r;
}

void WriteParameterBare(uint8_t address, uint8_t code, uint8_t value, bool select) {
  TLinkState& s = LinkState;
  Point(address, code);
  TRegisterModeEnd end;
  s.RegisterMode = true;
  if (select) RunCommand(cmdSelect);
  s.CurrentValue = value;
  s.Value = value;
  SendCommand(cmdWrite);
  s.RegisterMode = false;
}

void WriteParameterPaced(uint8_t address, uint8_t code, uint8_t value) {
  TLinkState& s = LinkState;
  Point(address, code);
  TRegisterModeEnd end;
  s.RegisterMode = true;
  RunCommand(cmdSelect);
  s.Value = value;
  RunCommand(cmdWrite);
  s.CurrentValue = value;
}

TParameterStep PlannedStep(const TParameterScale& scale, int position, uint8_t value, int direction) {
  TParameterStep step{direction > 0 ? value < scale.Maximum : position > 0, position, value};
  if (step.Moves) {
    step.Position = std::clamp(position + direction, 0, scale.Top());
    step.Value = scale.ValueAt(step.Position);
  }
  return step;
}

void WriteStep(uint8_t address, uint8_t code, const TParameterStep& step) {
  LinkState.StepPending = true;
  WriteParameterBare(address, code, step.Value, step.Moves);
}

void WriteDefault(uint8_t address, uint8_t code, uint8_t defaultValue) {
  LinkState.StepPending = true;
  WriteParameterPaced(address, code, defaultValue);
}

TByteRead ReadParameterValue(uint8_t address, uint8_t code) {
  TLinkState& s = LinkState;
  Point(address, code);
  TRegisterModeEnd end;
  s.RegisterMode = true;
  s.Value = 1;
  ReadRegister();
  return {s.ReadAnswered, s.CurrentValue};
}
