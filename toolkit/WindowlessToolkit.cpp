/*
 * Each call to ProcessMessages does at most one round of work. It runs the requests worker threads
 * have queued, or else the first due timer. When neither is there, it sleeps on the change counter
 * until the next timer's due time or until a worker queues something, then tries once more. The
 * counter and its condition variable are the only state shared with worker threads. Timer times
 * are microseconds from start_, so NowUs and the sleep deadline use the same origin.
 */
#include "toolkit/WindowlessToolkit.h"

#include <cstdio>

TWindowlessToolkit::TWindowlessToolkit() {
  queue_.AdoptCurrentThreadAsUi();
  // A request queued from any thread bumps the counter and wakes a ProcessMessages asleep below.
  queue_.OnQueued = [this] { Changed(); };
}

// Unhooks the counter first, so the queue stops calling Changed while the toolkit's members are
// torn down.
TWindowlessToolkit::~TWindowlessToolkit() { queue_.OnQueued = nullptr; }

std::unique_ptr<TTimer> TWindowlessToolkit::CreateTimer() {
  return std::make_unique<TScheduledTimer>(timers_, [this] { return NowUs(); }, order_);
}

int64_t TWindowlessToolkit::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - start_).count();
}

void TWindowlessToolkit::Changed() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

bool TWindowlessToolkit::RunDueTimer() {
  TScheduledTimer* first = TScheduledTimer::First(timers_, NowUs());
  if (!first) return false;
  first->Fire();
  return true;
}

void TWindowlessToolkit::ProcessMessages() {
  // The snapshot is taken before the queue runs. A hand-over that arrives during the run then
  // counts as a change, and the wait returns at once instead of sleeping past it.
  uint64_t seen;
  {
    std::lock_guard lock(mutex_);
    seen = changes_;
  }
  bool ran = false;
  Guarded([&] { ran = queue_.RunPending(); });
  // Queued requests come before timers, and one round ends the call.
  if (ran || RunDueTimer()) return;
  // Nothing is due: sleep until the next timer, or until a worker hands something over.
  const TScheduledTimer* next = TScheduledTimer::First(timers_, -1);
  {
    std::unique_lock lock(mutex_);
    auto woken = [&] { return changes_ != seen; };
    if (!next)
      changed_.wait(lock, woken);
    else
      changed_.wait_until(lock, start_ + std::chrono::microseconds(next->DueUs()), woken);
  }
  // A deadline reached or a wake-up both lead here; whichever has work runs, with requests first
  // again.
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
