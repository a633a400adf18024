#include "unitsim/SimComDevice.h"

void TSimEvent::Set() {
  set_ = true;
  std::vector<TWaiter> waiters;
  {
    std::lock_guard lock(waitersMutex_);
    waiters = waiters_;
  }
  // Taking the waiter's lock orders this wake-up after its check of the flag, so it cannot be lost.
  for (auto& w : waiters) {
    { std::lock_guard lock(*w.Mutex); }
    w.Wake->notify_all();
  }
}

void TSimEvent::AddWaiter(std::mutex* mutex, std::condition_variable* wake) {
  std::lock_guard lock(waitersMutex_);
  waiters_.push_back({mutex, wake});
}

void TSimEvent::RemoveWaiter(std::condition_variable* wake) {
  std::lock_guard lock(waitersMutex_);
  std::erase_if(waiters_, [&](const TWaiter& w) { return w.Wake == wake; });
}

// The stream device's own wake-ups, which it sets and resets with the device's lock (the bus's) held.
class TSimComDevice::TWake : public TPlatformEvent {
 public:
  explicit TWake(std::condition_variable& wake) : wake_(wake) {}
  void Set() override {
    IsSet = true;
    wake_.notify_all();
  }
  void Reset() override { IsSet = false; }
  bool IsSet = false;

 private:
  std::condition_variable& wake_;
};

TSimComDevice::TSimComDevice(std::shared_ptr<TSimBus> bus)
    : TStreamComDevice(std::make_unique<TWake>(wake_), std::make_unique<TWake>(wake_), bus->mutex_),
      bus_(std::move(bus)) {
  // A fresh device already runs at the line's settings, as a driver keeps the last ones.
  dcb_.BaudRate = bus_->BaudRate();
  dcb_.Flags = DcbFlag::fBinary;
  dcb_.ByteSize = 8;
}

TSimComDevice::~TSimComDevice() {
  bool open;
  {
    TLock lock(mutex_);
    open = IsOpenLocked();
  }
  if (open) CloseHandle();
}

void TSimComDevice::Detach(bool leaving) {
  if (bus_->host_ == this) bus_->host_ = nullptr;
  std::erase(bus_->leaving_, this);
  // Pulled out, it leaves the line at once; the clock still waits for its event thread to take that up.
  if (leaving) bus_->leaving_.push_back(this);
  bus_->Notify();
}

bool TSimComDevice::SetCommState(const TDcb& dcb) {
  TLock lock(mutex_);
  if (!UsableLocked()) return false;
  if (HungUpLocked()) return Fail(HangupErrorLocked());
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || dcb.StopBits > 2)
    return Fail(SimError::ERROR_INVALID_PARAMETER);
  dcb_ = dcb;
  NoteLineSettingsLocked(dcb);
  return true;
}

bool TSimComDevice::GetCommModemStatus(uint32_t& modemStatus) {
  TLock lock(mutex_);
  if (!UsableLocked()) return false;
  if (HungUpLocked()) return Fail(HangupErrorLocked());
  modemStatus = 0;
  return true;
}

bool TSimComDevice::SetCommMask(uint32_t mask) {
  const bool set = TStreamComDevice::SetCommMask(mask);
  // With no mask nobody waits for the device's events any more: the clock need not wait either.
  bus_->Notify();
  return set;
}

void TSimComDevice::Unplug() {
  TLock lock(mutex_);
  if (!IsOpenLocked() || HungUpLocked()) return;
  HangUpLocked(SimError::Unplugged);
  Detach(true);
}

// The line

void TSimComDevice::HostReceive(uint8_t byte, int64_t) { DeliverLocked(&byte, 1); }

void TSimComDevice::HostTxEmpty(int64_t) { OutputSentLocked(); }

// Nothing more happens here until the line brings something: the device is closed, nobody waits for its
// events (an event thread that found it gone has reported that by the time it clears the mask), or its
// event wait sleeps with nothing to wake it (it has taken up all there was).
bool TSimComDevice::HostQuiescent() {
  if (!IsOpenLocked() || EventMaskLocked() == 0) return true;
  return parkedWake_ && !parkedWake_->IsSet && !(parkedStop_ && parkedStop_->IsSet());
}

TStreamComDevice::TStreamWait TSimComDevice::WaitStream(bool, TPlatformEvent& wake, TPlatformEvent* stop, int) {
  // Only the event wait comes here, without a time limit: transfers do not wait on this device, and the
  // line reports the output sent itself.
  auto& woken = static_cast<TWake&>(wake);
  auto* stopEvent = dynamic_cast<TSimEvent*>(stop);
  if (stopEvent) stopEvent->AddWaiter(&mutex_, &wake_);
  TStreamWait seen;
  {
    TLock lock(mutex_);
    auto due = [&] { return woken.IsSet || (stopEvent && stopEvent->IsSet()); };
    if (!due()) {
      parkedWake_ = &woken;
      parkedStop_ = stopEvent;
      bus_->Notify();  // the clock may move on now
      wake_.wait(lock, due);
      parkedWake_ = nullptr;
      parkedStop_ = nullptr;
    }
    seen.Woken = woken.IsSet;
    seen.Stopped = stopEvent && stopEvent->IsSet();
  }
  if (stopEvent) stopEvent->RemoveWaiter(&wake_);
  return seen;
}

bool TSimComDevice::EventIsSet(TPlatformEvent& event) {
  auto* sim = dynamic_cast<TSimEvent*>(&event);
  return sim && sim->IsSet();
}

int64_t TSimComDevice::WriteStreamLocked(const uint8_t* bytes, uint32_t count, uint32_t&) {
  const bool matches = dcb_.BaudRate == bus_->BaudRate() && dcb_.ByteSize == 8 && dcb_.Parity == 0 &&
                       dcb_.StopBits == 0;
  bus_->QueueHostBytes(bytes, count, !matches);
  bus_->Notify();
  return count;
}

bool TSimComDevice::StreamStatusLocked(uint32_t& unread, uint32_t& unsent, uint32_t& errors, uint32_t& error) {
  if (HungUpLocked()) {
    error = HangupErrorLocked();
    return false;
  }
  unread = 0;
  unsent = uint32_t(UnsentLocked());
  errors = 0;
  return true;
}

uint32_t TSimComDevice::FlushStreamLocked(bool, bool) { return HungUpLocked() ? HangupErrorLocked() : 0; }

uint32_t TSimComDevice::CloseStreamLocked() {
  Detach(false);
  return 0;
}

int TSimComDevice::UnsentLocked() { return bus_->host_ == this ? int(bus_->hostBytes_.size()) : 0; }

// For tests

TDcb TSimComDevice::CommState() {
  TLock lock(mutex_);
  return dcb_;
}

TCommTimeouts TSimComDevice::CommTimeouts() {
  TLock lock(mutex_);
  return TimeoutsLocked();
}

uint32_t TSimComDevice::CommMask() {
  TLock lock(mutex_);
  return EventMaskLocked();
}
