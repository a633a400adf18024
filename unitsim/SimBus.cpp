/*
 * Host writes get consecutive slots on hostLine_ and wait in hostBytes_. Unit replies get slots on
 * unitLine_ and wait in unitBytes_. RunDue retires, in time order, whatever has ended by the given
 * time. Host bytes go through the frame assembler, and each complete request is traced and handed
 * to Dispatch. Dispatch asks Script or the units for a reply plan, and Send lays that plan out as
 * pending trace entries. An entry joins the trace only once its last byte has reached the host.
 * All of this state sits under mutex_, and Notify tells the clock about each change.
 */
#include "unitsim/SimBus.h"

#include <algorithm>
#include <climits>

TSimBus::TSimBus(uint32_t baudRate) : baudRate_(baudRate), hostLine_(baudRate), unitLine_(baudRate) {}

// Units are held by pointer, so the returned reference stays valid as more units are added.
TSimUnit& TSimBus::AddUnit(uint8_t address) {
  units_.push_back(std::make_unique<TSimUnit>(address));
  return *units_.back();
}

// With duplicate addresses, only the earliest-added unit is ever found.
TSimUnit* TSimBus::FindUnit(uint8_t address) {
  for (auto& u : units_)
    if (u->Address == address) return u.get();
  return nullptr;
}

std::vector<TSimUnit*> TSimBus::Units() {
  std::vector<TSimUnit*> all;
  for (auto& u : units_) all.push_back(u.get());
  return all;
}

void TSimBus::SetClock(TSimClock* clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock;
}

int64_t TSimBus::NowUs() {
  std::lock_guard lock(mutex_);
  return NowLockedUs();
}

int64_t TSimBus::NowLockedUs() {
  // The bus time never goes back. It is the larger of the clock's reading and the latest time
  // RunDue was given, and without a clock it is that time alone.
  if (clock_) lastNowUs_ = std::max(lastNowUs_, clock_->NowUs());
  return lastNowUs_;
}

void TSimBus::Notify() {
  if (clock_) clock_->Changed();
}

bool TSimBus::AttachHost(TSimHost* host) {
  std::lock_guard lock(mutex_);
  // A second host is refused while the first keeps the line.
  if (host_) return false;
  host_ = host;
  return true;
}

void TSimBus::DetachHost(TSimHost* host) {
  {
    std::lock_guard lock(mutex_);
    // A stale detach leaves the current host alone, but the clock is still told.
    if (host_ == host) host_ = nullptr;
  }
  Notify();
}

bool TSimBus::HostAttached() { return AttachedHost() != nullptr; }

TSimHost* TSimBus::AttachedHost() {
  std::lock_guard lock(mutex_);
  return host_;
}

void TSimBus::SetDropGapUs(int64_t us) {
  std::lock_guard lock(mutex_);
  assembler_.SilenceUs = us;
}

void TSimBus::HostWrite(const uint8_t* bytes, size_t count, bool garbled) {
  {
    std::lock_guard lock(mutex_);
    QueueHostBytes(bytes, count, garbled);
  }
  Notify();
}

// Each byte takes the next slot no earlier than now, so a burst queues back to back. Host bytes
// belong to no unit trace entry, hence Entry 0.
void TSimBus::QueueHostBytes(const uint8_t* bytes, size_t count, bool garbled) {
  const int64_t now = NowLockedUs();
  for (size_t i = 0; i < count; ++i) {
    auto slot = hostLine_.Next(now);
    hostBytes_.push_back({bytes[i], slot.StartUs, slot.EndUs, garbled, 0});
  }
}

// Example: with SilenceUs 10000, a last byte ending at 5000 and a queued byte starting at 12000,
// the gap is 7000. That is not more than 10000, so no expiry is due.
int64_t TSimBus::SilenceDueUs() const {
  if (assembler_.DeadlineUs() < 0) return -1;
  // A byte already on its way that starts within the silence window keeps the frame open.
  if (!hostBytes_.empty() && hostBytes_.front().StartUs - assembler_.LastEndUs() <= assembler_.SilenceUs)
    return -1;
  return assembler_.DeadlineUs() + 1;
}

int64_t TSimBus::NextDueUs() {
  std::lock_guard lock(mutex_);
  int64_t next = -1;
  // Negative times mean nothing is due and are skipped; otherwise the earliest time wins.
  auto consider = [&](int64_t t) {
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  if (!hostBytes_.empty()) consider(hostBytes_.front().EndUs);
  if (!unitBytes_.empty()) consider(unitBytes_.front().EndUs);
  consider(SilenceDueUs());
  return next;
}

bool TSimBus::Quiescent() {
  std::lock_guard lock(mutex_);
  // The clock also waits for every host that was pulled off and has not yet settled.
  if (host_ && !host_->HostQuiescent()) return false;
  return std::all_of(leaving_.begin(), leaving_.end(), [](TSimHost* h) { return h->HostQuiescent(); });
}

void TSimBus::RunDue(int64_t nowUs) {
  bool ran = false;
  {
    std::lock_guard lock(mutex_);
    lastNowUs_ = std::max(lastNowUs_, nowUs);
    // Events are taken one at a time and the due times recomputed, because each step can queue
    // unit bytes or move the silence deadline.
    for (;;) {
      const int64_t hostDue = hostBytes_.empty() ? INT64_MAX : hostBytes_.front().EndUs;
      const int64_t unitDue = unitBytes_.empty() ? INT64_MAX : unitBytes_.front().EndUs;
      const int64_t silence = SilenceDueUs();
      const int64_t silenceDue = silence < 0 ? INT64_MAX : silence;
      const int64_t due = std::min({hostDue, unitDue, silenceDue});
      if (due > nowUs) break;
      ran = true;
      // On a tie, a host byte goes first, then the silence expiry, then a unit byte. A byte that
      // ends exactly at the deadline still joins its frame.
      if (hostDue == due) {
        TLineByte b = hostBytes_.front();
        hostBytes_.pop_front();
        for (auto& frame : assembler_.Feed(b.Value, b.StartUs, b.EndUs, b.Garbled)) {
          const bool request = frame.Kind == TTraceKind::tkFrame;
          Append(frame);
          if (request) Dispatch(frame);
        }
        // Once the host's queue drains, the host is told its output has left, at the end time of
        // the last byte.
        if (hostBytes_.empty() && host_) host_->HostTxEmpty(b.EndUs);
      } else if (silenceDue == due) {
        // Expire(INT64_MAX) flushes whatever partial frame the assembler holds into the trace.
        for (auto& frame : assembler_.Expire(INT64_MAX)) Append(std::move(frame));
      } else {
        TLineByte b = unitBytes_.front();
        unitBytes_.pop_front();
        if (host_) host_->HostReceive(b.Value, b.EndUs);
        // Each delivered byte counts down its entry. The entry is traced when its last byte
        // arrives, so the trace follows completion order.
        auto it = pending_.find(b.Entry);
        if (it != pending_.end() && --it->second.Left == 0) {
          Append(std::move(it->second.Frame));
          pending_.erase(it);
        }
      }
    }
  }
  // Only real work is worth a wake-up: a scheduler that ran nothing must be free to go back to sleep.
  if (ran) Notify();
}

void TSimBus::Append(TWireFrame frame) {
  trace_.push_back(std::move(frame));
  if (OnTrace) OnTrace(trace_.back());
}

void TSimBus::Dispatch(const TWireFrame& request) {
  // When Script returns a plan, no unit is asked.
  if (Script) {
    if (auto plan = Script(request)) {
      Send(*plan, request.EndUs);
      return;
    }
  }
  for (auto& unit : units_)
    if (unit->Hears(request)) {
      const TReplyPlan plan = unit->Answer(request, changes_);
      const int64_t end = Send(plan, request.EndUs);
      // LastReplyEndUs moves only for replies that put bytes on the line.
      if (!plan.Bytes.empty()) unit->LastReplyEndUs = end;
    }
}

uint64_t TSimBus::OpenEntry(TTraceKind kind, size_t count) {
  const uint64_t id = nextEntry_++;
  auto& entry = pending_[id];
  entry.Frame.Direction = TTraceDirection::tdUnitsToHost;
  entry.Frame.Kind = kind;
  entry.Left = count;
  return id;
}

int64_t TSimBus::SendBurst(const uint8_t* bytes, size_t count, int64_t atUs, uint64_t entry) {
  auto& frame = pending_[entry].Frame;
  TTracePiece piece;
  for (size_t i = 0; i < count; ++i) {
    auto slot = unitLine_.Next(atUs);
    unitBytes_.push_back({bytes[i], slot.StartUs, slot.EndUs, false, entry});
    if (i == 0) piece.StartUs = slot.StartUs;
    piece.EndUs = slot.EndUs;
  }
  piece.Count = count;
  if (frame.Bytes.empty()) frame.StartUs = piece.StartUs;
  frame.EndUs = piece.EndUs;
  frame.Bytes.insert(frame.Bytes.end(), bytes, bytes + count);
  frame.Pieces.push_back(piece);
  return piece.EndUs;
}

int64_t TSimBus::Send(const TReplyPlan& plan, int64_t requestEndUs) {
  // A reply's first burst starts DelayUs after the request's last byte ends.
  int64_t at = requestEndUs + plan.DelayUs;
  auto finish = [&](uint64_t entry) {
    auto& frame = pending_[entry].Frame;
    // A reply sent in one burst keeps no pieces; only split replies list them.
    if (frame.Pieces.size() < 2) frame.Pieces.clear();
  };
  if (!plan.StrayBefore.empty()) {
    const uint64_t entry = OpenEntry(TTraceKind::tkStray, plan.StrayBefore.size());
    at = SendBurst(plan.StrayBefore.data(), plan.StrayBefore.size(), at, entry);
    finish(entry);
  }
  if (!plan.Bytes.empty()) {
    const uint64_t entry = OpenEntry(TTraceKind::tkFrame, plan.Bytes.size());
    size_t sent = 0;
    for (const auto& split : plan.Splits) {
      // Example: for 8 bytes with splits at 3, 3 and 8, bytes 0..2 go out and then the pause
      // follows. The second 3 is skipped because it is not past the bytes sent, and 8 is skipped
      // because it is not inside the frame. The last burst then sends bytes 3..7.
      if (split.AfterBytes <= sent || split.AfterBytes >= plan.Bytes.size()) continue;
      at = SendBurst(plan.Bytes.data() + sent, split.AfterBytes - sent, at, entry) + split.PauseUs;
      sent = split.AfterBytes;
    }
    at = SendBurst(plan.Bytes.data() + sent, plan.Bytes.size() - sent, at, entry);
    finish(entry);
    ParseWireFrame(pending_[entry].Frame);
  }
  if (!plan.StrayAfter.empty()) {
    const uint64_t entry = OpenEntry(TTraceKind::tkStray, plan.StrayAfter.size());
    at = SendBurst(plan.StrayAfter.data(), plan.StrayAfter.size(), at + plan.StrayAfterGapUs, entry);
    finish(entry);
  }
  // For a plan with no bytes at all, this is just the request's end plus DelayUs.
  return at;
}

std::vector<TWireFrame> TSimBus::Trace() {
  std::lock_guard lock(mutex_);
  return trace_;
}

std::vector<TWireFrame> TSimBus::Requests() {
  std::lock_guard lock(mutex_);
  std::vector<TWireFrame> out;
  for (auto& f : trace_)
    if (f.Direction == TTraceDirection::tdHostToUnits && f.Kind == TTraceKind::tkFrame) out.push_back(f);
  return out;
}

std::vector<TWireFrame> TSimBus::Replies() {
  std::lock_guard lock(mutex_);
  std::vector<TWireFrame> out;
  for (auto& f : trace_)
    if (f.Direction == TTraceDirection::tdUnitsToHost && f.Kind != TTraceKind::tkStray) out.push_back(f);
  return out;
}

std::vector<TUnitChange> TSimBus::Changes() {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::vector<TUnitChange> TSimBus::RegisterChanges() {
  std::lock_guard lock(mutex_);
  std::vector<TUnitChange> out;
  for (auto& c : changes_)
    if (!c.AddressChange) out.push_back(c);
  return out;
}

void TSimBus::ClearTrace() {
  std::lock_guard lock(mutex_);
  // Queued bytes and pending entries stay, so replies still in flight enter the trace later.
  trace_.clear();
  changes_.clear();
}
