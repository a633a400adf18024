/*
 * Runs timers, scheduled actions and simulated device sources on a clock the tests control. Each
 * step lets workers settle, then runs what the synchronise queue holds, else one due event: a
 * source first, then the earlier of the next action and the next timer. In virtual mode the clock
 * jumps to the next event. In real mode it follows the steady clock and waits on a condition
 * variable that SourceChanged signals; a change count makes a wait return at once if a change came
 * after the count was read.
 */
#include "toolkit/VirtualToolkit.h"

#include <algorithm>
#include <chrono>

TVirtualToolkit::TVirtualToolkit(TClock clock) : realTime_(clock == TClock::Real) {
  queue_.AdoptCurrentThreadAsUi();
  // Queued cross-thread work counts as a change, so a real-time wait wakes for it.
  queue_.OnQueued = [this] { SourceChanged(); };
}

TVirtualToolkit::~TVirtualToolkit() { queue_.OnQueued = nullptr; }

std::unique_ptr<TTimer> TVirtualToolkit::CreateTimer() {
  // Timers share order_ with At, so a timer and an action due at the same instant run in the order
  // they were scheduled.
  return std::make_unique<TScheduledTimer>(timers_, [this] { return NowUs(); }, order_);
}

void TVirtualToolkit::AddSource(TVirtualSource* source) { sources_.push_back(source); }

void TVirtualToolkit::RemoveSource(TVirtualSource* source) { std::erase(sources_, source); }

void TVirtualToolkit::SourceChanged() {
  {
    std::lock_guard lock(changeMutex_);
    ++changes_;
  }
  changed_.notify_all();
}

void TVirtualToolkit::At(int64_t timeUs, std::function<void()> action) {
  // A time in the past is clamped to now, so the action runs at the next step.
  actions_.push_back({std::max(timeUs, nowUs_), ++order_, std::move(action)});
}

int64_t TVirtualToolkit::RealUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

void TVirtualToolkit::Tick() {
  // The clock only moves forward, and in virtual mode Tick does nothing.
  if (realTime_) nowUs_ = std::max(nowUs_, RealUs());
}

uint64_t TVirtualToolkit::Changes() {
  std::lock_guard lock(changeMutex_);
  return changes_;
}

void TVirtualToolkit::AdvanceTo(int64_t timeUs, uint64_t seen) {
  if (!realTime_) {
    nowUs_ = std::max(nowUs_, timeUs);
    return;
  }
  {
    std::unique_lock lock(changeMutex_);
    auto changed = [&] { return changes_ != seen; };
    // A negative time means nothing is scheduled, so the wait lasts until a change. Otherwise it
    // ends at the time or at a change, whichever comes first.
    if (timeUs < 0)
      changed_.wait(lock, changed);
    else
      changed_.wait_until(lock, start_ + std::chrono::microseconds(timeUs), changed);
  }
  Tick();
}

void TVirtualToolkit::Settle() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(SettleTimeoutSeconds));
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(changeMutex_);
      // The count is read before the checks, so a change landing between them and the wait ends
      // the wait at once instead of being missed.
      seen = changes_;
    }
    if (queue_.HasPending()) return;
    // The worker whose event is still out is the one blocked on the request being served here (the rigs
    // drive one device): waiting for it could only stall.
    if (queue_.ServingBlockedWorker()) return;
    bool quiet = std::all_of(sources_.begin(), sources_.end(), [](TVirtualSource* s) { return s->Quiescent(); });
    if (quiet) return;
    std::unique_lock lock(changeMutex_);
    // Every round waits against one deadline for the whole call. No change by then fails the run.
    if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; }))
      throw EVirtualStall("virtual time: a worker thread did not take up its event");
  }
}

int64_t TVirtualToolkit::NextEventUs() {
  int64_t next = -1;
  auto consider = [&](int64_t t) {
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  if (auto* t = TScheduledTimer::First(timers_, -1)) consider(t->DueUs());
  for (auto& a : actions_) consider(a.DueUs);
  for (auto* s : sources_) consider(s->NextDueUs());
  return next;
}

bool TVirtualToolkit::RunOneDue() {
  // Devices first: bytes that reach the line at the same instant as a timer tick are already there.
  for (auto* s : sources_) {
    int64_t due = s->NextDueUs();
    if (due >= 0 && due <= nowUs_) {
      s->RunDue(nowUs_);
      return true;
    }
  }
  TAction* action = nullptr;
  for (auto& a : actions_)
    if (a.DueUs <= nowUs_ && (!action || a.DueUs < action->DueUs ||
                              (a.DueUs == action->DueUs && a.Order < action->Order)))
      action = &a;
  TScheduledTimer* timer = TScheduledTimer::First(timers_, nowUs_);
  if (action && (!timer || action->DueUs < timer->DueUs() ||
                 (action->DueUs == timer->DueUs() && action->Order < timer->Order()))) {
    // The action is moved out and erased before it runs. Running it may call At, which can
    // reallocate actions_ and leave the pointer dangling.
    auto run = std::move(action->Run);
    actions_.erase(actions_.begin() + (action - actions_.data()));
    Guarded(run);
    return true;
  }
  if (timer) {
    timer->Fire();
    return true;
  }
  return false;
}

bool TVirtualToolkit::RunSomethingDue() {
  Tick();
  Settle();
  bool ran = false;
  Guarded([&] { ran = queue_.RunPending(); });
  return ran || RunOneDue();
}

void TVirtualToolkit::ProcessMessages() {
  // Taken before running, so a change made during the run makes the following wait return at once.
  const uint64_t seen = Changes();
  if (RunSomethingDue()) return;
  int64_t next = NextEventUs();
  if (realTime_) {
    // Nothing scheduled is no stall here: a worker thread may still hand something over.
    AdvanceTo(next, seen);
    RunSomethingDue();
    return;
  }
  if (next < 0)
    throw EVirtualStall("virtual time: waiting at " + std::to_string(nowUs_) + " us with nothing scheduled");
  // Virtual mode jumps the clock to the next event and runs one due event there.
  nowUs_ = next;
  RunOneDue();
}

void TVirtualToolkit::RunUntilTime(int64_t timeUs) {
  for (;;) {
    const uint64_t seen = Changes();
    if (RunSomethingDue()) continue;
    int64_t next = NextEventUs();
    // When nothing is due before timeUs, the clock moves to timeUs. In real mode AdvanceTo can
    // return early on a change, so the loop repeats until the clock has got there.
    if (next < 0 || next > timeUs) {
      AdvanceTo(timeUs, seen);
      if (nowUs_ >= timeUs) return;
      continue;
    }
    AdvanceTo(next, seen);
  }
}

void TVirtualToolkit::RunUntilIdle(int64_t limitUs) {
  // The limit is relative to the clock at the call. Called at 2,000,000 us with limitUs 500,000,
  // an event due after 2,500,000 throws.
  const int64_t limit = NowUs() + limitUs;
  for (;;) {
    const uint64_t seen = Changes();
    if (RunSomethingDue()) continue;
    int64_t next = NextEventUs();
    if (next < 0) return;
    if (next > limit) throw EVirtualStall("virtual time: still busy after the run limit");
    AdvanceTo(next, seen);
  }
}

void TVirtualToolkit::MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) {
  messages_.push_back({text, caption, kind, NowUs()});
  if (OnMessage) OnMessage(messages_.back());
  // With a delay set, events keep running for that long, as if the box stayed open that long.
  if (OperatorDelayUs > 0) RunUntilTime(nowUs_ + OperatorDelayUs);
}

void TVirtualToolkit::Synchronize(const std::function<void()>& method) { queue_.Synchronize(method); }

void TVirtualToolkit::SendMessage(const std::function<void(const std::function<void()>& reply)>& procedure) {
  queue_.Send(procedure);
}

void TVirtualToolkit::Post(const std::function<void()>& method) { queue_.Post(method); }

void TVirtualToolkit::WaitServing(const std::function<bool()>& done) { queue_.WaitServing(done); }

void TVirtualToolkit::WakeWaiters() { queue_.WakeWaiters(); }

// No Qt loop exists here, so an outside wait simply blocks in the queue until woken.
void TVirtualToolkit::WaitOutside(const std::function<bool()>& done) { queue_.WaitWoken(done); }
