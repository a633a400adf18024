#include "toolkit/WindowlessToolkit.h"

#include <algorithm>
#include <cstdio>

class TWindowlessToolkit::TSteadyTimer : public TTimer {
 public:
  explicit TSteadyTimer(TWindowlessToolkit& owner) : owner_(owner) { owner_.timers_.push_back(this); }
  ~TSteadyTimer() override { std::erase(owner_.timers_, this); }

  void SetEnabled(bool enabled) override {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) Schedule();
  }
  bool Enabled() const override { return enabled_; }
  void SetInterval(int milliseconds) override {
    if (milliseconds == intervalMs_) return;
    intervalMs_ = milliseconds;
    if (enabled_) Schedule();  // a new interval restarts a running timer
  }
  int Interval() const override { return intervalMs_; }

  void Schedule() {
    due_ = TClock::now() + std::chrono::milliseconds(intervalMs_);
    order_ = ++owner_.order_;
  }
  void Fire() {
    Schedule();  // periodic, unless the handler stops it
    if (OnTimer) Guarded(OnTimer);
  }

  bool enabled_ = false;
  int intervalMs_ = 1000;
  TClock::time_point due_{};
  uint64_t order_ = 0;

 private:
  TWindowlessToolkit& owner_;
};

TWindowlessToolkit::TWindowlessToolkit() {
  queue_.AdoptCurrentThreadAsUi();
  queue_.OnQueued = [this] { Changed(); };
}

TWindowlessToolkit::~TWindowlessToolkit() { queue_.OnQueued = nullptr; }

std::unique_ptr<TTimer> TWindowlessToolkit::CreateTimer() { return std::make_unique<TSteadyTimer>(*this); }

void TWindowlessToolkit::Changed() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

bool TWindowlessToolkit::RunDueTimer() {
  TSteadyTimer* first = nullptr;
  const auto now = TClock::now();
  for (auto* t : timers_)
    if (t->enabled_ && t->due_ <= now &&
        (!first || t->due_ < first->due_ || (t->due_ == first->due_ && t->order_ < first->order_)))
      first = t;
  if (!first) return false;
  first->Fire();
  return true;
}

void TWindowlessToolkit::ProcessMessages() {
  uint64_t seen;
  {
    std::lock_guard lock(mutex_);
    seen = changes_;
  }
  bool ran = false;
  Guarded([&] { ran = queue_.RunPending(); });
  if (ran || RunDueTimer()) return;
  // Nothing is due: sleep until the next timer, or until a worker hands something over.
  TClock::time_point next = TClock::time_point::max();
  for (auto* t : timers_)
    if (t->enabled_) next = std::min(next, t->due_);
  {
    std::unique_lock lock(mutex_);
    auto woken = [&] { return changes_ != seen; };
    if (next == TClock::time_point::max())
      changed_.wait(lock, woken);
    else
      changed_.wait_until(lock, next, woken);
  }
  Guarded([&] { ran = queue_.RunPending(); });
  if (!ran) RunDueTimer();
}

void TWindowlessToolkit::MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) {
  if (OnMessage) {
    OnMessage(text, caption, kind);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void TWindowlessToolkit::Synchronize(const std::function<void()>& method) { queue_.Synchronize(method); }

void TWindowlessToolkit::SendMessage(const std::function<void(const std::function<void()>& reply)>& procedure) {
  queue_.Send(procedure);
}

void TWindowlessToolkit::Post(const std::function<void()>& method) { queue_.Post(method); }

void TWindowlessToolkit::WaitServing(const std::function<bool()>& done) { queue_.WaitServing(done); }

void TWindowlessToolkit::WakeWaiters() { queue_.WakeWaiters(); }

void TWindowlessToolkit::WaitOutside(const std::function<bool()>& done) { queue_.WaitWoken(done); }
