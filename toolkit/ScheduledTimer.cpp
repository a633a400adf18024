/*
 * Keeps a timer's due time and start order so its binding can pick which timer fires next. Each
 * timer adds itself to the shared list when constructed and removes itself when destroyed, so the
 * list must outlive every timer made with it. Schedule stamps the due time from the binding's
 * clock and takes the next value of the shared counter.
 */
#include "toolkit/ScheduledTimer.h"

#include <algorithm>

TScheduledTimer::TScheduledTimer(TList& list, std::function<int64_t()> now, uint64_t& order)
    : list_(list), now_(std::move(now)), order_(order) {
  list_.push_back(this);
}

TScheduledTimer::~TScheduledTimer() { std::erase(list_, this); }

void TScheduledTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) Schedule();
}

void TScheduledTimer::SetInterval(int milliseconds) {
  if (milliseconds == intervalMs_) return;
  intervalMs_ = milliseconds;
  if (enabled_) Schedule();  // a new interval restarts a running timer
}

void TScheduledTimer::Schedule() {
  // Example: at 5,000,000 us with a 250 ms interval, the timer is due at 5,250,000.
  dueUs_ = now_() + int64_t(intervalMs_) * 1000;
  scheduled_ = ++order_;
}

void TScheduledTimer::Fire() {
  Schedule();  // periodic, unless the handler stops it
  if (OnTimer) Guarded(OnTimer);
}

TScheduledTimer* TScheduledTimer::First(const TList& timers, int64_t nowUs) {
  TScheduledTimer* first = nullptr;
  // A tie on due time goes to the timer with the smaller scheduling count.
  for (auto* t : timers)
    if (t->enabled_ && (nowUs < 0 || t->dueUs_ <= nowUs) &&
        (!first || t->dueUs_ < first->dueUs_ || (t->dueUs_ == first->dueUs_ && t->scheduled_ < first->scheduled_)))
      first = t;
  return first;
}
