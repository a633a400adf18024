#pragma once
// The timer of the toolkit bindings that keep their own clock (the virtual one and the one without
// windows): kept in its binding's list, due at a time in microseconds on the binding's clock. Enabling a
// running timer does not restart it, a new interval does; it fires again each interval unless its handler
// stops it.
#include <cstdint>
#include <functional>
#include <vector>

#include "toolkit/Toolkit.h"

class TScheduledTimer : public TTimer {
 public:
  using TList = std::vector<TScheduledTimer*>;
  // `now` reads the binding's clock; `order` counts schedulings, so timers due at once fire in the order
  // they were started.
  TScheduledTimer(TList& list, std::function<int64_t()> now, uint64_t& order);
  ~TScheduledTimer() override;

  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }
  void SetInterval(int milliseconds) override;
  int Interval() const override { return intervalMs_; }

  int64_t DueUs() const { return dueUs_; }
  uint64_t Order() const { return scheduled_; }  // when it was last scheduled, by the binding's count
  void Fire();

  // Of `timers`, the enabled one due first by `nowUs` (the first started among those due at once); null
  // when none is due. With `nowUs` negative: the enabled one due first, whenever.
  static TScheduledTimer* First(const TList& timers, int64_t nowUs);

 private:
  void Schedule();
  TList& list_;
  std::function<int64_t()> now_;
  uint64_t& order_;
  bool enabled_ = false;
  int intervalMs_ = 1000;
  int64_t dueUs_ = 0;
  uint64_t scheduled_ = 0;
};
