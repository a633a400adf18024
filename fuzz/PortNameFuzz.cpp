// Port names against any bytes: COMn, device paths, and serial device servers (tcp://, rfc2217://, a host
// name, an IPv4 address or an IPv6 address in brackets, a TCP port).
// - An accepted server name reads back as exactly itself (the scheme aside, in any letter case): the host
//   and the port are the ones the text shows, and the system's own address parsers agree: an IPv4 address
//   is the dotted quad it shows, a host name is nothing the system would take for a number, an IPv6
//   address is one. A dotted quad or bracketed IPv6 address the system takes, with a valid port, is
//   accepted.
// - A refused one has a reason, and its error text carries it.
// - A local name stands for COMn's device or for the path itself, and for nothing else.
// - No error text for any name is cut short: it holds no NUL and no control character but its line breaks.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "serial/platform/net/NetPortName.h"
#include "serial/platform/posix/PosixErrorText.h"
#include "serial/platform/posix/PosixPortNames.h"

namespace {

const std::string DevicePrefix = "\\\\.\\";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

void CheckWhole(const std::string& text, const std::string& name) {
  for (unsigned char c : text)
    FUZZ_CHECK(c >= 0x20 || c == '\r' || c == '\n', "a control byte in the text for [" << FuzzHex(name) << "]");
}

bool SystemIpv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && host.find('\0') == std::string::npos;
}

bool SystemIpv6(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1 && host.find('\0') == std::string::npos;
}

bool ValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return std::stoul(port) <= 65535;
}

void CheckServerName(const std::string& name, const std::string& bare) {
  TNetAddress address;
  std::string problem;
  const bool accepted = ParseNetPortName(name, address, &problem);
  const size_t schemeEnd = bare.find("://") + 3;
  const std::string scheme = Lower(bare.substr(0, schemeEnd)), rest = bare.substr(schemeEnd);

  // What the system itself takes for an address, split the obvious way.
  const bool bracketed = !rest.empty() && rest[0] == '[';
  const size_t close = rest.find("]:");
  const size_t colon = rest.rfind(':');
  bool systemAddress = false;
  if (bracketed && close != std::string::npos)
    systemAddress = SystemIpv6(rest.substr(1, close - 1)) && ValidPort(rest.substr(close + 2));
  else if (!bracketed && colon != std::string::npos)
    systemAddress = SystemIpv4(rest.substr(0, colon)) && ValidPort(rest.substr(colon + 1));

  if (!accepted) {
    FUZZ_CHECK(!problem.empty(), "[" << FuzzHex(name) << "] refused without a reason");
    FUZZ_CHECK(!systemAddress, "the address in [" << FuzzHex(name) << "] refused: " << problem);
    const std::string text = PosixNetErrorText(bare, EINVAL).Explanation;
    FUZZ_CHECK(text.find(problem) != std::string::npos, "the error text lacks the reason: " << text);
    CheckWhole(text, name);
    return;
  }
  const std::string again = NetPortName(address);
  FUZZ_CHECK(again == scheme + rest, "[" << FuzzHex(name) << "] read as " << again);
  TNetAddress reread;
  FUZZ_CHECK(ParseNetPortName(again, reread) && reread.Host == address.Host && reread.Port == address.Port &&
                 reread.Kind == address.Kind && reread.Protocol == address.Protocol,
             again << " does not read back as itself");
  FUZZ_CHECK(address.Port != 0, "port 0 accepted");
  in_addr numeric{};
  switch (address.Kind) {
    case THostKind::Ipv4:
      FUZZ_CHECK(SystemIpv4(address.Host), address.Host << " is no IPv4 address to the system");
      break;
    case THostKind::Ipv6:
      FUZZ_CHECK(SystemIpv6(address.Host.substr(0, address.Host.find('%'))),
                 address.Host << " is no IPv6 address to the system");
      break;
    case THostKind::Name:
      // inet_aton takes the legacy forms a resolver would read as a number before asking anybody.
      FUZZ_CHECK(inet_aton(address.Host.c_str(), &numeric) == 0, address.Host << " would be read as a number");
      FUZZ_CHECK(address.Host.find_first_of(":%[]") == std::string::npos, address.Host << " as a host name");
      break;
  }
  FUZZ_CHECK(systemAddress == (address.Kind != THostKind::Name) || address.Host.find('%') != std::string::npos,
             "[" << FuzzHex(name) << "]: the system and the parser disagree on what the host is");
}

void CheckLocalName(const std::string& name, const std::string& bare) {
  std::string path;
  if (!DevicePathForPortName(name, path, "/dev")) {
    CheckWhole(PosixErrorText(name, "", ENOENT).Explanation, name);
    return;
  }
  FUZZ_CHECK(path.find('\0') == std::string::npos, "a NUL in the path for [" << FuzzHex(name) << "]");
  if (!bare.empty() && bare[0] == '/') {
    FUZZ_CHECK(path == bare, "[" << FuzzHex(name) << "] stands for " << path);
    return;
  }
  FUZZ_CHECK(path.rfind("/dev/ttyS", 0) == 0, "[" << FuzzHex(name) << "] stands for " << path);
  const std::string number = path.substr(9);
  FUZZ_CHECK(ValidPort(number) || number == "0", "device number " << number);
  FUZZ_CHECK(Lower(bare) == "com" + std::to_string(std::stoul(number) + 1),
             "[" << FuzzHex(name) << "] stands for " << path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string bare = name.compare(0, DevicePrefix.size(), DevicePrefix) == 0 ? name.substr(4) : name;
  if (IsNetPortName(name))
    CheckServerName(name, bare);
  else
    CheckLocalName(name, bare);
  // Whatever the failure, the text names the port whole.
  static const int errors[] = {ENOENT, EBUSY, EIO, ENODEV, EINVAL, ECONNREFUSED, ETIMEDOUT, ECONNRESET, EREMOTEIO,
                               ENOBUFS, EOPNOTSUPP, ENOMEM};
  const int error = errors[size % (sizeof errors / sizeof errors[0])];
  CheckWhole(PosixNetErrorText(bare, error).Explanation, name);
  CheckWhole(PosixErrorText(bare, "/dev/x", error).Explanation, name);
  return 0;
}
