/*
 * Keeps one process per port by holding an exclusive flock on a per-port file whose text names the
 * holder. Take opens or creates the file and tries a non-blocking exclusive lock. When the lock is
 * refused, it reads the holder's text instead. When the lock succeeds, it checks that the locked
 * file is still the one at the path, then writes its own text. Release removes the file before
 * closing it, so a process that locked the removed file sees the mismatch and starts again. Holder
 * probes with a shared non-blocking lock. On Windows, Take only records the name.
 */
#include "control/PortLock.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "control/ControlPlaces.h"
#include "toolkit/Exceptions.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Writes one "key value" line per field under the keys ParseLockHolder looks for.
std::string TLockHolder::Text() const {
  return "program " + Program + "\npid " + std::to_string(Pid) + "\nport " + Port + "\ndata " + DataDirectory +
         "\nsocket " + Socket + "\n";
}

std::string TLockHolder::Describe() const {
  // An empty Program, as parsed from an empty file, reads "another program (pid 0)".
  std::string text = (Program.empty() ? "another program" : Program) + " (pid " + std::to_string(Pid);
  if (!DataDirectory.empty()) text += ", working in " + DataDirectory;
  return text + ")";
}

// Each line splits at its first space into key and value. A line without a space gives an empty
// value, unknown keys are ignored, and a repeated key keeps its last value; strtol turns a pid
// that is not a number into 0.
TLockHolder ParseLockHolder(const std::string& text) {
  TLockHolder h;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "program") h.Program = value;
    if (key == "pid") h.Pid = std::strtol(value.c_str(), nullptr, 10);
    if (key == "port") h.Port = value;
    if (key == "data") h.DataDirectory = value;
    if (key == "socket") h.Socket = value;
  }
  return h;
}

#ifdef _WIN32

// Takes nothing on Windows; the name is kept only so Port() reports it.
bool TPortLock::Take(const std::string& portName, const TLockHolder&, TLockHolder&) {
  port_ = portName;
  return true;
}
void TPortLock::Release() {}
std::optional<TLockHolder> TPortLock::Holder(const std::string&) { return std::nullopt; }

#else

namespace {
// Rewinds first, so the text comes from the file's start whatever the descriptor's offset.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  ::lseek(fd, 0, SEEK_SET);
  // The size check comes after each read, so appending stops once 4096 bytes are gathered and the
  // text can reach 4096 + 511 bytes.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096;) text.append(buffer, size_t(n));
  return text;
}
}  // namespace

bool TPortLock::Take(const std::string& portName, const TLockHolder& self, TLockHolder& holder) {
  // A lock already held by this object, even of another port, is let go and its file removed
  // first.
  Release();
  const std::string path = PortLockPath(portName);
  for (int attempt = 0; attempt < 5; ++attempt) {
    // O_NOFOLLOW refuses a symbolic link at the path; mode 0600 applies only when the file is
    // created here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Exception(path + ": " + std::strerror(errno));
    // EWOULDBLOCK means another open file holds the lock, and the result is false. The holder text
    // is read through this same descriptor before it closes. It is read for any failure, including
    // the ones that throw.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      holder = ParseLockHolder(ReadAll(fd));
      ::close(fd);
      if (error == EWOULDBLOCK) return false;
      throw Exception(path + ": " + std::strerror(error));
    }
    // A holder that let go removed the file; one locked after that removal holds nothing: start again.
    struct stat opened {}, named {};
    // Equal inode and device prove the path still names the locked file; otherwise this attempt
    // closes and retries.
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    // The written text is `self` with Port replaced by portName, whatever self.Port held.
    TLockHolder me = self;
    me.Port = portName;
    const std::string text = me.Text();
    // Truncating first keeps a longer text of an earlier holder from leaving a tail. A short write
    // counts as a failure.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size())) {
      const int error = errno;
      ::close(fd);
      throw Exception(path + ": " + std::strerror(error));
    }
    // Set only after the file holds this process's text, so Held() never reports a half-written
    // lock.
    fd_ = fd;
    path_ = path;
    port_ = portName;
    return true;
  }
  // Reached only when all five attempts found the locked file replaced.
  throw Exception(path + ": keeps being replaced by another program");
}

void TPortLock::Release() {
  // Does nothing when not held, so the destructor and Take can call it freely.
  if (fd_ < 0) return;
  // Removed while still held, so nobody can take a file that is going away.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  port_.clear();
}

// Opens read-only without creating, so a missing file means no holder. A shared lock that is
// granted means nobody holds the exclusive one, and the close drops it again. Only EWOULDBLOCK
// yields a holder; other flock errors give nullopt.
std::optional<TLockHolder> TPortLock::Holder(const std::string& portName) {
  const int fd = ::open(PortLockPath(portName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<TLockHolder> holder;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) holder = ParseLockHolder(ReadAll(fd));
  ::close(fd);
  return holder;
}

#endif
