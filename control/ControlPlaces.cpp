/*
 * Builds the names of the entries in the shared runtime folder: a lock file for each serial device
 * and a control socket for each data folder. Both names end in a 64-bit hash of a canonical path,
 * so different spellings of one device or folder give one file, and the lock name also carries a
 * readable tail of the device path. Each name calls RuntimeDirectory afresh. That call makes the
 * folder when it is missing and, on POSIX, rejects it unless the ownership and mode checks pass.
 */
#include "control/ControlPlaces.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "toolkit/Exceptions.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "serial/platform/posix/PosixPortNames.h"
#endif

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits, as 16 hex digits: names that fit a socket's path and differ for different inputs.
std::string Hash(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char hex[17];
  // %016llx pads to exactly 16 digits, so every hash has the same length; the buffer holds those
  // 16 digits plus the terminating zero.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::string DeviceOf(const std::string& portName) {
  std::string device = portName;
#ifndef _WIN32
  std::string path;
  // On POSIX, a port name that DevicePathForPortName can map is replaced by its device path; any
  // other name is kept as given.
  if (DevicePathForPortName(portName, path)) device = path;
#endif
  // Only absolute paths are canonicalised. weakly_canonical follows links in the part that exists,
  // so a link and its target end up with one name. An error leaves the path as it was.
  if (!device.empty() && device[0] == '/') {
    std::error_code ignored;
    const fs::path full = fs::weakly_canonical(device, ignored);
    if (!full.empty()) device = full.string();
  }
  return device;
}

std::string Readable(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Anything outside letters, digits, '.' and '-' becomes '_', e.g. "/dev/ttyUSB0" gives
    // "_dev_ttyUSB0".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += plain ? c : '_';
  }
  // Keeps only the last 40 characters; the hash that follows in the name still differs for inputs
  // that share this tail.
  if (out.size() > 40) out = out.substr(out.size() - 40);
  return out;
}

}  // namespace

std::string RuntimeDirectory() {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  const std::string dir = std::string(local ? local : ".") + "\\orvel-control";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
#else
  // XDG_RUNTIME_DIR counts only when it starts with '/'; unset or relative values fall back to a
  // per-uid folder under /tmp.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = xdg && xdg[0] == '/' ? std::string(xdg) + "/orvel-control"
                                               : "/tmp/orvel-control-" + std::to_string(::getuid());
  // EEXIST is accepted because the folder may already be there; the checks below then decide
  // whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(dir + ": cannot be made: " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a symlink standing where the folder should be fails S_ISDIR
  // below.
  if (::lstat(dir.c_str(), &st) != 0) throw Exception(dir + ": " + std::strerror(errno));
  // Any group or other permission bit fails (e.g. 0750), as does an owner other than the calling
  // uid.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw Exception(dir + ": not a folder of this user's alone (it must be a folder, not a link, with mode 0700)");
  return dir;
#endif
}

std::string PortLockPath(const std::string& portName) {
  const std::string device = DeviceOf(portName);
  return RuntimeDirectory() + "/port-" + Readable(device) + "-" + Hash(device) + ".lock";
}

std::string FullDataDirectory(const std::string& dataDirectory) {
  std::error_code ignored;
  // An empty name means the working directory. weakly_canonical resolves links only in the
  // existing part, so a folder not made yet still gets a stable full path.
  const fs::path full = fs::weakly_canonical(fs::absolute(dataDirectory.empty() ? "." : dataDirectory, ignored), ignored);
  // Trailing separators are stripped, but a lone root stays, so "/srv/data/" and "/srv/data" hash
  // alike.
  std::string text = full.string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string ControlSocketPath(const std::string& dataDirectory) {
  // Both "data" and "./data/" from one working directory lead to the same full path, so they give
  // the same socket name.
  return RuntimeDirectory() + "/ctl-" + Hash(FullDataDirectory(dataDirectory)) + ".sock";
}
