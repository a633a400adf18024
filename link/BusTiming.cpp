#include "link/BusTiming.h"

#include <algorithm>
#include <bitset>
#include <memory>

#include "link/Link.h"
#include "link/LinkBinding.h"
#include "serial/ComPort.h"
#include "toolkit/Toolkit.h"

const char* const FastBusOption = "--fast-bus";
const char* const TextFastBusDropped =
    "Устройство не ответило вовремя при быстром обмене с устройствами.\r\n"
    "До конца работы программа обменивается с устройствами в обычном темпе.";

namespace {
constexpr int64_t ProtocolProbeUs = 250000;

struct TBusState {
  bool Chosen = false;
  bool Dropped = false;
  // Addresses whose reply has come whole this run (0, the address of a unit without one, never counts:
  // that unit leaves it when it is given an address).
  std::bitset<256> Answered;
  int64_t SlowestUs = -1;

  // The request in flight.
  uint8_t Address = 0;
  int64_t SentUs = 0;
  int64_t FirstByteUs = -1;
  int64_t CompleteUs = -1;
  bool GivenUp = false;  // its probe time-out ran in fast mode
  // A probe given up may yet be answered until its full reply time-out has run: a reply before then
  // cannot be told from the answer to a later request.
  int64_t LateUntilUs = -1;

  TTimer* Wait = nullptr;
};
TBusState bus;
std::unique_ptr<TTimer> guard;  // ends a wait once the guard gap after its reply has passed
std::unique_ptr<TTimer> probe;  // the fast probe time-out

int CeilMs(int64_t us) { return int((std::max<int64_t>(us, 1) + 999) / 1000); }

void Drop() {
  if (bus.Dropped) return;
  bus.Dropped = true;
  auto& hooks = Bound().Hooks;
  if (hooks.FastBusDropped)
    hooks.FastBusDropped(TextFastBusDropped);
  else
    Toolkit().MessageBox(TextFastBusDropped, CaptionInformation, TMessageKind::mkInformation);
}

void GuardTimer() {
  guard->SetEnabled(false);
  // Fallen back meanwhile: the wait runs in full.
  if (bus.Wait && FastBusActive()) bus.Wait->SetEnabled(false);
}

// No byte by the learnt time-out: the probe ends as the reply timer's expiry would end it.
void ProbeTimer() {
  probe->SetEnabled(false);
  if (!bus.Wait || bus.FirstByteUs >= 0 || !FastBusActive()) return;
  if (ReceiveWaitingBytes()) return;  // they reached the port in time
  auto& timer1 = *Bound().Timer1;
  if (timer1.Enabled()) Timer1Timer();
  bus.GivenUp = true;
  bus.LateUntilUs = std::max(bus.LateUntilUs, bus.SentUs + ProtocolProbeUs);
  bus.Wait->SetEnabled(false);
}

// Starts the guard gap after the reply that is whole, or ends the wait when it has passed already. While a
// probe given up may still be answered the wait goes on until it may not, so that such a late reply shows
// as bytes beyond this one's.
void GuardAfterReply() {
  const int64_t now = Toolkit().NowUs();
  const int64_t left = std::max(GuardGapUs - (now - bus.CompleteUs), bus.LateUntilUs - now);
  if (left <= 0) {
    bus.Wait->SetEnabled(false);
    return;
  }
  guard->SetInterval(CeilMs(left));
  guard->SetEnabled(true);
}
}  // namespace

void SetFastBus(bool on) {
  bus.Chosen = on;
  bus.Dropped = false;
}

bool FastBusChosen() { return bus.Chosen; }
bool FastBusActive() { return bus.Chosen && !bus.Dropped; }

int64_t SlowestReplyLatencyUs() { return bus.SlowestUs; }

int64_t FastProbeTimeoutUs() {
  if (bus.SlowestUs < 0) return -1;
  return std::min(ProtocolProbeUs, std::max(ProbeTimeoutFloorUs, ProbeLatencyFactor * bus.SlowestUs));
}

void ResetBusTiming() {
  bus = TBusState{};
  if (guard) guard->SetEnabled(false);
  if (probe) probe->SetEnabled(false);
}

void BindBusTiming() {
  guard = Toolkit().CreateTimer();
  probe = Toolkit().CreateTimer();
  guard->OnTimer = GuardTimer;
  probe->OnTimer = ProbeTimer;
}

void UnbindBusTiming() {
  guard.reset();
  probe.reset();
  bus.Wait = nullptr;
}

void BusRequestSent() {
  bus.Address = LinkState.Address;
  bus.SentUs = Toolkit().NowUs();
  if (bus.LateUntilUs >= 0 && bus.SentUs >= bus.LateUntilUs) bus.LateUntilUs = -1;
  bus.FirstByteUs = bus.CompleteUs = -1;
  bus.GivenUp = false;
}

void BusByteReceived() {
  const int64_t now = Toolkit().NowUs();
  // A byte after its probe was given up, or one beyond a whole reply while a probe given up could still be
  // answered, is a reply slower than the line was thought to allow: the next one could be taken for
  // another address's.
  const bool late = bus.GivenUp || (bus.CompleteUs >= 0 && now < bus.LateUntilUs);
  if (late && FastBusActive()) Drop();
  if (bus.FirstByteUs < 0) bus.FirstByteUs = now;
}

void BusReplyComplete() {
  bus.CompleteUs = Toolkit().NowUs();
  if (bus.Address != 0) bus.Answered[bus.Address] = true;
  if (bus.FirstByteUs >= 0 && !bus.GivenUp) bus.SlowestUs = std::max(bus.SlowestUs, bus.FirstByteUs - bus.SentUs);
  if (bus.Wait && FastBusActive()) GuardAfterReply();
}

void BusWaitBegins(TTimer& wait, bool probing) {
  bus.Wait = &wait;
  if (!FastBusActive() || !guard) return;
  if (bus.CompleteUs >= 0) {
    GuardAfterReply();
    return;
  }
  const int64_t timeout = FastProbeTimeoutUs();
  if (probing && timeout >= 0 && !bus.Answered[bus.Address] && bus.FirstByteUs < 0) {
    const int64_t left = timeout - (Toolkit().NowUs() - bus.SentUs);
    probe->SetInterval(CeilMs(left));
    probe->SetEnabled(true);
  }
}

void BusWaitEnds() {
  if (guard) guard->SetEnabled(false);
  if (probe) probe->SetEnabled(false);
  bus.Wait = nullptr;
  if (FastBusActive() && bus.CompleteUs < 0 && bus.Answered[bus.Address] && !LineLostAndTold()) Drop();
}

void WaitOutGuardGap() {
  if (!FastBusActive() || !guard || bus.CompleteUs < 0) return;
  auto& pacing = *Bound().Timer4;
  pacing.SetEnabled(true);
  BusWaitBegins(pacing, false);
  while (pacing.Enabled() && !LineLostAndTold()) ProcessMessagesInWait();
  pacing.SetEnabled(false);
  bus.Wait = nullptr;
  guard->SetEnabled(false);
}
