/*
 * Builds and tears down the test rigs. TVirtualRig installs its virtual toolkit, clears the link
 * state and makes stray exchanges fatal; on destruction it clears the state again and removes the
 * toolkit. TLinkRig also creates three timers, binds the link to its port with hooks that count
 * what the link reports, and opens the port. Exchange is how tests run one link operation, and it
 * hands any failure back to the caller.
 */
#include "tests/support/VirtualRig.h"

#include <stdexcept>

#include "link/Link.h"
#include "link/LinkOperations.h"

namespace {
void ResetLinkLayer() {
  ResetLinkState();
  ResetLinkOperations();
}
}  // namespace

TVirtualRig::TVirtualRig(const std::string& portName) : Bus(Platform.AddPort(portName)) {
  SetToolkit(&Tk);
  ResetLinkLayer();
  SetStrayExchangesFatal(true);
}

TVirtualRig::~TVirtualRig() {
  ResetLinkLayer();
  SetToolkit(nullptr);
}

TSimUnit& TVirtualRig::AddUnit(uint8_t address) {
  TSimUnit& unit = Bus.AddUnit(address);
  // The header is copied when the unit is added, so a later change to ReplyHeader affects only
  // units added after it.
  unit.ReplyHeader = ReplyHeader;
  return unit;
}

std::vector<std::string> TVirtualRig::RequestHex() {
  std::vector<std::string> out;
  for (auto& frame : Bus.Requests()) out.push_back(frame.Hex());
  return out;
}

void TVirtualRig::Exchange(const std::function<void()>& exchange) {
  // Queued behind another operation, it would run after this call has returned.
  if (LinkOperationRunning()) throw std::logic_error("an exchange asked for while an operation runs");
  std::exception_ptr error;
  RunLinkOperation([&] {
    try {
      exchange();
    } catch (...) {
      // The exception is caught inside the operation, so RunLinkOperation sees a normal end, and
      // it is rethrown on the calling side once the operation is over.
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

std::vector<std::string> TVirtualRig::MessageTexts() const {
  std::vector<std::string> out;
  for (auto& m : Tk.Messages()) out.push_back(m.Caption + ": " + m.Text);
  return out;
}

TLinkRig::TLinkRig() {
  Timer1 = Tk.CreateTimer();
  Timer2 = Tk.CreateTimer();
  Timer4 = Tk.CreateTimer();
  ApplyUnitLineSettings(Port);
  TLinkHooks hooks;
  hooks.EnableStepButtons = [this] { ++StepButtonsEnabled; };
  hooks.AddressAccepted = [this] { ++AddressAccepted; };
  hooks.NewAddress = [this] { return NewAddress; };
  BindLink(Port, *Timer1, *Timer2, *Timer4, hooks);
  Port.Open();
}

TLinkRig::~TLinkRig() {
  // A port whose adapter was unplugged reports the refused purge as it closes.
  try {
    Port.Close();
  } catch (const EComPort&) {
  }
  // A failed close is swallowed, so UnbindLink still runs after the port has been closed.
  UnbindLink();
}
