#pragma once
// Two programs never drive one port at once: whoever opens a port (orvel-control, or orvel-ctl on a port
// of its own) first takes the port's lock, a file in the user's runtime folder held with flock for as long
// as the port is open. The file says who holds it, one "key value" line each:
//   program orvel-control
//   pid 4242
//   port /dev/ttyUSB0
//   data /home/op/.local/share/orvel-control
//   socket /run/user/1000/orvel-control/ctl-0123456789abcdef.sock
// so a refusal names the holder, and orvel-ctl finds the running program that holds a port. The system
// lets the lock go when the holder ends, however it ends. On Windows the system itself refuses a second
// opening of a COM port, and no lock is taken.
#include <optional>
#include <string>

struct TLockHolder {
  std::string Program;
  long Pid = 0;
  std::string Port;
  std::string DataDirectory;
  std::string Socket;  // empty: no control socket (orvel-ctl on its own)

  std::string Text() const;     // the file's content
  std::string Describe() const; // "orvel-control (pid 4242, working in /home/op/...)"
};

class TPortLock {
 public:
  TPortLock() = default;
  ~TPortLock() { Release(); }
  TPortLock(const TPortLock&) = delete;
  TPortLock& operator=(const TPortLock&) = delete;

  // Takes the lock of `portName` (a lock already held, of another port, is let go first); when another
  // process holds it, false with the holder. Raises Exception when the runtime folder or the file cannot be
  // used.
  bool Take(const std::string& portName, const TLockHolder& self, TLockHolder& holder);
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Port() const { return port_; }

  // Who holds the lock of `portName` now, if anyone.
  static std::optional<TLockHolder> Holder(const std::string& portName);

 private:
  int fd_ = -1;
  std::string path_;
  std::string port_;
};

TLockHolder ParseLockHolder(const std::string& text);
