#pragma once
// orvel-ctl's side of the running program's control socket: a local stream socket (AF_UNIX) in the user's
// runtime folder. There is none on Windows, where orvel-ctl drives a port only itself.
#include <string>

class TControlClient {
 public:
  TControlClient() = default;
  ~TControlClient();
  TControlClient(const TControlClient&) = delete;
  TControlClient& operator=(const TControlClient&) = delete;

  // False with the system's reason when nobody listens there.
  bool Connect(const std::string& socketPath, std::string& error);
  // Raises Exception when the program has gone.
  void SendLine(const std::string& line);
  // The next line, without its newline; false once the program has closed the connection, or when
  // `timeoutMs` (unless negative) has passed without a whole line (TimedOut() then says so).
  bool ReadLine(std::string& line, int timeoutMs = -1);
  bool TimedOut() const { return timedOut_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  bool timedOut_ = false;
};
