#pragma once
// The time a simulated bus runs on. Virtual time (the tests' in-process device) and real time
// (orvel-unitsim) both give microseconds; the bus tells its clock whenever its schedule or the state of its
// device changed, so a virtual clock can settle.
#include <chrono>
#include <cstdint>

class TSimClock {
 public:
  virtual ~TSimClock() = default;
  virtual int64_t NowUs() = 0;
  // Any thread, the bus lock held or not.
  virtual void Changed() {}
};

// Stepped by hand: unit tests of the bus.
class TSimManualClock : public TSimClock {
 public:
  int64_t Now = 0;
  int64_t NowUs() override { return Now; }
};

// Real microseconds since the clock was made (steady, never jumps), or since the steady clock's own
// zero, which other programs on the machine can read too.
class TSimSteadyClock : public TSimClock {
 public:
  explicit TSimSteadyClock(bool fromClockZero = false)
      : origin_(fromClockZero ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now()) {}
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count();
  }

 private:
  std::chrono::steady_clock::time_point origin_;
};
