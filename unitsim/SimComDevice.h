#pragma once
// A communications device on a simulated bus: the stream device the program ships, over the host end of
// the line instead of a terminal. Its lock is the bus's, so the line hands each byte to the device's queue
// at the byte's own time and raises its events there; what the device then does (event mask, queue, event
// character, overflow, the one event wait, purges, aborts, closing) is the shipped code.
//
// The line runs on the virtual clock of the tests, which the user-interface thread moves; the device
// counts as quiescent, so the clock may move on, only while its event wait sits idle with nothing to take
// up (or nobody waits for its events at all). Transfers never wait here: nothing can arrive while the
// thread that moves the clock is inside one.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/platform/StreamComDevice.h"
#include "unitsim/SimBus.h"

namespace SimError {
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
// What the calls that reach an unplugged adapter fail with: ERROR_BAD_COMMAND, as Windows reports for a
// USB serial adapter that has gone.
constexpr uint32_t Unplugged = 22;
}  // namespace SimError

// A manual-reset event of the simulated platform (the stop signal of an event thread), set from any
// thread without the bus lock. Devices waiting on it register to be woken.
class TSimEvent : public TPlatformEvent {
 public:
  explicit TSimEvent(bool initialState) : set_(initialState) {}
  void Set() override;
  void Reset() override { set_ = false; }
  bool IsSet() const { return set_; }

  void AddWaiter(std::mutex* mutex, std::condition_variable* wake);
  void RemoveWaiter(std::condition_variable* wake);

 private:
  struct TWaiter {
    std::mutex* Mutex;
    std::condition_variable* Wake;
  };
  std::atomic<bool> set_;
  std::mutex waitersMutex_;
  std::vector<TWaiter> waiters_;
};

class TSimComDevice : public TStreamComDevice, public TSimHost {
 public:
  explicit TSimComDevice(std::shared_ptr<TSimBus> bus);
  ~TSimComDevice() override;

  // The line settings are checked as a driver would, and the units hear only noise unless they match the
  // bus's own.
  bool SetCommState(const TDcb& dcb) override;
  // No modem lines are wired on the bus.
  bool GetCommModemStatus(uint32_t& modemStatus) override;
  bool SetCommMask(uint32_t mask) override;

  // The adapter goes away: the device fails as a vanished one (its event wait, transfers, line settings
  // and queue status with SimError::Unplugged) and the port name is free again on the bus.
  void Unplug();

  // What the port gave the device, for tests.
  TDcb CommState();
  TCommTimeouts CommTimeouts();
  uint32_t CommMask();

  // TSimHost (bus lock held)
  void HostReceive(uint8_t byte, int64_t timeUs) override;
  void HostTxEmpty(int64_t timeUs) override;
  bool HostQuiescent() override;

 protected:
  TStreamWait WaitStream(bool forWrite, TPlatformEvent& wake, TPlatformEvent* stop, int timeoutMs) override;
  bool EventIsSet(TPlatformEvent& event) override;
  void ReadStreamLocked() override {}  // the line hands its bytes over itself
  int64_t WriteStreamLocked(const uint8_t* bytes, uint32_t count, uint32_t& error) override;
  bool StreamStatusLocked(uint32_t& unread, uint32_t& unsent, uint32_t& errors, uint32_t& error) override;
  uint32_t FlushStreamLocked(bool input, bool output) override;
  uint32_t CloseStreamLocked() override;
  int UnsentLocked() override;
  int OutputCheckDelayMs() override { return -1; }  // the line says when its last byte has gone
  bool TransfersCanWait() override { return false; }

 private:
  class TWake;
  void Detach(bool leaving);

  std::shared_ptr<TSimBus> bus_;
  std::condition_variable wake_;  // under the bus lock: the event wait sleeps here
  TDcb dcb_;
  // While the event wait sleeps: what wakes it.
  TWake* parkedWake_ = nullptr;
  TSimEvent* parkedStop_ = nullptr;
};
