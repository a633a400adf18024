#pragma once
// The toolkit services for a program without windows (orvel-ctl driving a port itself): timers on the
// system's steady clock, and message processing that runs what is due or handed over, and otherwise blocks
// until the next timer is due or a worker thread hands something over. Message boxes go to OnMessage (to
// standard error when it is not set).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/ScheduledTimer.h"
#include "toolkit/SyncQueue.h"
#include "toolkit/Toolkit.h"

class TWindowlessToolkit : public TToolkit {
 public:
  TWindowlessToolkit();  // on the thread that is to be the user-interface thread
  ~TWindowlessToolkit() override;

  std::unique_ptr<TTimer> CreateTimer() override;
  int64_t NowUs() const override;
  void ProcessMessages() override;
  void MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) override;
  void Synchronize(const std::function<void()>& method) override;
  void SendMessage(const std::function<void(const std::function<void()>& reply)>& procedure) override;
  void Post(const std::function<void()>& method) override;
  void WaitServing(const std::function<bool()>& done) override;
  void WakeWaiters() override;
  // Nothing to paint: simply blocks until `done` holds.
  void WaitOutside(const std::function<bool()>& done) override;

  std::function<void(const std::string& text, const std::string& caption, TMessageKind kind)> OnMessage;

 private:
  using TClock = std::chrono::steady_clock;
  // Runs the due timer that was scheduled first; false when none is due.
  bool RunDueTimer();
  void Changed();

  TSyncQueue queue_;
  const TClock::time_point start_ = TClock::now();
  TScheduledTimer::TList timers_;
  uint64_t order_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;
};
