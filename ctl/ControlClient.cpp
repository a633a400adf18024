/*
 * Client end of a line-by-line exchange over a local stream socket. Connect opens and connects the
 * socket, and SendLine writes one line with its newline. ReadLine hands back one line per call
 * from a buffer; bytes read past a newline stay buffered for the next call. On Windows, Connect
 * fails with an explanation, SendLine throws and ReadLine returns false.
 */
#include "ctl/ControlClient.h"

#include "toolkit/Exceptions.h"

#ifdef _WIN32

TControlClient::~TControlClient() = default;
bool TControlClient::Connect(const std::string&, std::string& error) {
  error = "orvel-ctl on Windows reaches no running program; give --port NAME of a port no program holds";
  return false;
}
void TControlClient::SendLine(const std::string&) { throw Exception("not connected"); }
bool TControlClient::ReadLine(std::string&, int) { return false; }

#else

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

TControlClient::~TControlClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TControlClient::Connect(const std::string& socketPath, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit sun_path with its terminating zero, so a path of exactly that size is
  // refused.
  if (socketPath.size() >= sizeof address.sun_path) {
    error = socketPath + ": the path is too long for a socket";
    return false;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On failure the socket is closed and fd_ reset to -1, so the destructor will not close it
  // again.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = socketPath + ": " + std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void TControlClient::SendLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE ending the process. A
    // zero return also throws.
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception(std::string("the program closed the connection: ") + std::strerror(errno));
    sent += size_t(n);
  }
}

bool TControlClient::ReadLine(std::string& line, int timeoutMs) {
  // The deadline is fixed once, so EINTR retries and partial reads do not extend it. A line
  // already buffered returns without waiting.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      // Time already used up counts as a timeout without polling. A negative timeoutMs skips
      // polling and blocks in read.
      const int n = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        timedOut_ = true;
        return false;
      }
    }
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of stream or a read error gives false. Bytes without a newline stay in buffer_.
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
  }
}

#endif
