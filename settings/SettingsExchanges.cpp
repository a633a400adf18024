// The settings window's exchanges with its unit. Each runs as one link operation; the window's copy of
// the node goes to the exchange at its start, so what ran on the link in between does not matter.
#include <QPointer>

#include "link/Frame.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "link/UnitChanges.h"
#include "settings/Form2.h"
#include "settings/ParameterExchanges.h"
#include "toolkit/Toolkit.h"

namespace {

// A reading that did not bring its value back is told once: as the unit's refusal when its reply carried
// one, else as a unit that does not answer.
void ReportUnread(uint8_t status) {
  if (status == statusDeviceFault)
    Toolkit().MessageBox(TextDeviceFault, CaptionError, TMessageKind::mkError);
  else if (status == statusNotSupported)
    Toolkit().MessageBox(TextNotSupported, CaptionInformation, TMessageKind::mkInformation);
  else
    Toolkit().MessageBox(TextNotConnected, CaptionInformation, TMessageKind::mkInformation);
}

void ReportWritten(uint8_t address, uint8_t code, uint8_t value) {
  ReportUnitChange({TUnitChange::ucParameter, address, 0, 0, code, value});
}

}  // namespace

void TForm2::ReadSelectedNode() {
  QTreeWidgetItem* item = TreeView1->currentItem();
  if (!item || !isVisible()) return;
  LinkState.StepPending = true;
  TParameter p;
  p.Index = AbsoluteIndex(item);
  p.Kind = SettingsTreeKinds[p.Index];
  if (p.Kind == nkGroup) return;
  p.Address = Unit();
  p.Register = *SettingsTreeRegisters[p.Index];
  // Still in register mode while incomplete, so the receiver lets the time-out pass: the window tells it
  // once itself.
  const TParameterReading r = ReadParameter(p.Address, p.Register, p.Kind);
  p.ValueRead = r.ValueRead;
  p.CurrentValue = r.Value;
  p.DescriptorRead = r.DescriptorRead;
  p.Minimum = r.Minimum;
  p.Maximum = r.Maximum;
  p.Default = r.Default;
  p.Step = r.Step;
  const bool complete = r.Complete(p.Kind);

  // Selected again meanwhile, or moved to another unit: that reading is waiting and shows its own. Shown
  // anew meanwhile: the window shows only its tree until a node is selected.
  if (TreeView1->currentItem() != item || Unit() != p.Address || presented_ != p.Index || !isVisible()) return;
  param_ = p;
  PresentValues();
  if (IsSwitch(p.Kind) && p.ValueRead && p.CurrentValue <= 1) {
    // The state read goes back to the unit when it changes the box.
    const bool on = p.CurrentValue == 1;
    if (CheckBox1->isChecked() != on) {
      SetCheckedQuietly(on);
      WriteSwitch(p, on);
    }
  }
  if (!complete) ReportUnread(r.Status);
}

void TForm2::CheckBox1Click() {
  const bool on = CheckBox1->isChecked();
  QPointer<TForm2> self(this);
  RunLinkOperation([self, on] {
    if (self) self->WriteSwitch(self->param_, on);
  });
}

void TForm2::WriteSwitch(const TParameter& parameter, bool on) {
  WriteParameterBare(parameter.Address, parameter.Register, on ? 1 : 0);
  ReportWritten(parameter.Address, parameter.Register, on ? 1 : 0);
}

void TForm2::BitBtn2Click() { QueueStep(+1); }

void TForm2::BitBtn3Click() { QueueStep(-1); }

void TForm2::QueueStep(int direction) {
  const bool up = direction > 0;
  (up ? plusWaiting_ : minusWaiting_) = true;
  (up ? BitBtn2 : BitBtn3)->setEnabled(false);
  ++(up ? plusQueued_ : minusQueued_);
  QPointer<TForm2> self(this);
  RunLinkOperation([self, direction] {
    if (self) self->StepBy(direction);
  });
}

void TForm2::StepBy(int direction) {
  --(direction > 0 ? plusQueued_ : minusQueued_);
  TParameter& p = param_;
  const TParameterScale scale = p.Scale();
  if (!p.ValueRead || !p.DescriptorRead || !scale.Steppable()) return;
  // Also when nothing moves: the unchanged value goes out again, without a select before it.
  const TParameterStep step = PlannedStep(scale, p.Position, p.CurrentValue, direction);
  p.Position = step.Position;
  p.CurrentValue = step.Value;
  ShowValue();
  WriteStep(p.Address, p.Register, step);
  ReportWritten(p.Address, p.Register, step.Value);
}

void TForm2::Button2Click() {
  QPointer<TForm2> self(this);
  RunLinkOperation([self] {
    if (self) self->WriteDefault();
  });
}

void TForm2::WriteDefault() {
  TParameter& p = param_;
  if (!p.ValueRead || !p.DescriptorRead) return;
  ::WriteDefault(p.Address, p.Register, p.Default);
  p.CurrentValue = p.Default;
  p.Position = p.Scale().PositionOf(p.Default);
  ShowValue();
  ReportWritten(p.Address, p.Register, p.Default);
}
