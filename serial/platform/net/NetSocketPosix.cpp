// The socket calls over POSIX sockets.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "serial/platform/net/NetSocket.h"
#include "serial/platform/net/NetTuning.h"
#include "serial/platform/posix/PosixEvent.h"
#include "serial/platform/posix/PosixStreamWait.h"

namespace NetError {
uint32_t ConnectionClosed() { return ECONNRESET; }
uint32_t TimedOut() { return ETIMEDOUT; }
uint32_t NotSupported() { return EOPNOTSUPP; }
uint32_t SettingsRefused() { return EREMOTEIO; }
uint32_t NotReading() { return ENOBUFS; }
uint32_t Flooding() { return EPROTO; }
// EAI_SYSTEM takes errno, which holds the reason only when this runs straight after the failed
// getaddrinfo, as ResolveEndpoints does. All other codes become ENXIO.
uint32_t Resolver(int code) {
  switch (code) {
    case EAI_SYSTEM:
      return uint32_t(errno);
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    default:
      return ENXIO;  // no such host, or no address of a kind this side can use
  }
}
}  // namespace NetError

// POSIX sockets need no start-up, so this always succeeds.
uint32_t NetStartup() { return 0; }

namespace {
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0, so poll returns at once. The upper clamp of 1 << 30 (1073741824 ms)
  // keeps a far deadline within an int.
  return int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// The result of setsockopt is not checked: each option only tunes a connection that works without
// it.
void SetOption(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

// A lost server must show as an error, not as silence for ever: keep-alive probes while idle, and a
// limit on data the server does not acknowledge.
void Tune(int fd, std::chrono::milliseconds unacknowledgedLimit) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // a request is a few bytes; Nagle would hold them back
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  // The keep-alive timings are set only where the system defines these options; elsewhere
  // SO_KEEPALIVE runs with the system's defaults.
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, NetTuning::KeepAliveIdleSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, NetTuning::KeepAliveIntervalSeconds);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, NetTuning::KeepAliveProbes);
#endif
#ifdef TCP_USER_TIMEOUT
  // TCP_USER_TIMEOUT takes milliseconds, so the limit is passed as its count.
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, int(unacknowledgedLimit.count()));
#endif
}
}  // namespace

struct TNetSocket::TState {
  int Fd = -1;
  std::chrono::milliseconds UnacknowledgedLimit;
  // Why the system ended the connection, as a wait read it (reading it clears it, so a later receive
  // would see only the end and take it for the server's).
  uint32_t EndedBySystem = 0;
};

TNetSocket::TNetSocket(std::chrono::milliseconds unacknowledgedLimit) : state_(std::make_unique<TState>()) {
  state_->UnacknowledgedLimit = unacknowledgedLimit;
}

TNetSocket::~TNetSocket() { Close(); }

bool TNetSocket::Connected() const { return state_->Fd >= 0; }

uint32_t TNetSocket::Connect(const TNetEndpoint& endpoint, std::chrono::steady_clock::time_point deadline) {
  // Closes any earlier descriptor first, so Connect can be called again for each endpoint on the
  // same socket.
  Close();
  const int fd = socket(endpoint.Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return uint32_t(errno);
  auto fail = [fd](uint32_t error) {
    close(fd);
    return error;
  };
  if (connect(fd, reinterpret_cast<const sockaddr*>(endpoint.Address.data()), socklen_t(endpoint.Address.size())) !=
      0) {
    // A non-blocking connect normally reports EINPROGRESS. EINTR is treated the same way, since
    // the attempt goes on and the poll below waits for it.
    if (errno != EINPROGRESS && errno != EINTR) return fail(uint32_t(errno));
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int n = poll(&p, 1, MillisecondsUntil(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(uint32_t(errno));
      // No event before the deadline gives ETIMEDOUT, the same number NetError::TimedOut returns.
      if (n == 0) return fail(ETIMEDOUT);
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only means the attempt has finished; SO_ERROR tells whether it succeeded, for
    // example ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(uint32_t(errno));
    if (error != 0) return fail(uint32_t(error));
  }
  // Tuning happens only on success; every failure path has already closed its descriptor through
  // fail.
  Tune(fd, state_->UnacknowledgedLimit);
  state_->Fd = fd;
  // Clears a reason left from an earlier connection so that Receive does not report it.
  state_->EndedBySystem = 0;
  return 0;
}

int64_t TNetSocket::Send(const uint8_t* bytes, size_t count, uint32_t& error) {
  for (;;) {
    // No SIGPIPE for a server that has gone: the error is reported like any other.
    const ssize_t n = send(state_->Fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // A return of 0 means the send buffer is full and nothing was taken; the caller waits for
    // writability.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = uint32_t(errno);
    return -1;
  }
}

int64_t TNetSocket::Receive(uint8_t* bytes, size_t count, uint32_t& error) {
  for (;;) {
    const ssize_t n = recv(state_->Fd, bytes, count, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n == 0) {
      // A read of zero bytes is the end of the stream. If a wait saw the system end the
      // connection, that reason is reported instead of an orderly close.
      error = state_->EndedBySystem ? state_->EndedBySystem : NetError::ConnectionClosed();
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = uint32_t(errno);
    return -1;
  }
}

TStreamComDevice::TStreamWait TNetSocket::Wait(bool forWrite, TPlatformEvent& wake, TPlatformEvent* stop,
                                               int timeoutMs) {
  const TPosixStreamWait polled = PosixWaitForStream(state_->Fd, forWrite, wake, stop, timeoutMs);
  TStreamComDevice::TStreamWait seen;
  seen.Readable = polled.Readable;
  seen.Writable = polled.Writable;
  seen.Woken = polled.Woken;
  seen.Stopped = polled.Stopped;
  // A hang-up, an invalid descriptor and a poll error all count as the connection gone.
  seen.Gone = polled.HungUp || polled.Invalid || polled.Failed;
  if (polled.Failed) {
    seen.GoneError = uint32_t(polled.Error);
  } else if (polled.Invalid) {
    seen.GoneError = EBADF;
  } else if (polled.HungUp) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR clears it, so the reason is kept in EndedBySystem for Receive. With no
    // reason, the hang-up counts as the server's close.
    getsockopt(state_->Fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error) state_->EndedBySystem = uint32_t(error);
    seen.GoneError = error ? uint32_t(error) : NetError::ConnectionClosed();
  }
  return seen;
}

uint32_t TNetSocket::Close() {
  const int fd = state_->Fd;
  if (fd < 0) return 0;
  state_->Fd = -1;
  // The descriptor is forgotten before close, so a second Close returns 0. EINTR from close is not
  // reported as an error.
  if (close(fd) != 0 && errno != EINTR) return uint32_t(errno);
  return 0;
}

std::unique_ptr<TPlatformEvent> TNetSocket::NewEvent(bool manualReset) {
  // Events start unset; CreateEvent sets one afterwards when asked.
  return std::make_unique<TPosixEvent>(manualReset, false);
}

bool TNetSocket::EventIsSet(TPlatformEvent& event) { return PosixEventIsSet(event); }
