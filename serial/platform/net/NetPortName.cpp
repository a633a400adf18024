/*
 * Reads and writes the names of serial device servers. The device prefix is dropped, the scheme is
 * found in any letter case, and host and port are split at the last colon or after a bracketed
 * IPv6 address. The host must be a dotted quad, a bracketed IPv6 address or a host name, and forms
 * a resolver would read as some other number are refused. Each refusal goes through Refuse with a
 * message for the operator. NetPortName builds a name back from a parsed address.
 */
#include "serial/platform/net/NetPortName.h"

#include <cctype>
#include <vector>

#include "serial/platform/VisibleText.h"

namespace {
const std::string DevicePrefix = "\\\\.\\";
constexpr size_t MaxHostLength = 253, MaxLabelLength = 63;

struct TScheme {
  const char* Prefix;
  TNetProtocol Protocol;
};
// The prefixes are lowercase because StartsWithIgnoringCase lowers only the text, never the
// prefix.
constexpr TScheme Schemes[] = {{"tcp://", TNetProtocol::Raw}, {"rfc2217://", TNetProtocol::Rfc2217}};

std::string WithoutDevicePrefix(const std::string& name) {
  return name.compare(0, DevicePrefix.size(), DevicePrefix) == 0 ? name.substr(DevicePrefix.size()) : name;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

const TScheme* SchemeOf(const std::string& bare) {
  for (const TScheme& scheme : Schemes)
    if (StartsWithIgnoringCase(bare, scheme.Prefix)) return &scheme;
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> Split(const std::string& text, char separator) {
  // Starts with one empty part, so an empty text gives one empty part and "a..b" gives three with
  // an empty middle one, which the callers then reject.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// A decimal number of at most `digits` digits, without a leading zero ("0" itself is fine): a leading zero
// would make a resolver read the rest as octal.
bool ParseDecimal(const std::string& text, size_t digits, unsigned& value) {
  // The length check also bounds the value before it is built: with five digits the largest is
  // 99999. For example "0" passes, while "08" fails on the leading zero.
  if (text.empty() || text.size() > digits || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + unsigned(c - '0');
  }
  return true;
}

bool IsDottedQuad(const std::string& text) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    unsigned value = 0;
    if (!ParseDecimal(part, 3, value) || value > 255) return false;
  }
  return true;
}

// What a resolver would read as (a part of) a number: decimal, octal or 0x hexadecimal digits.
bool LooksNumeric(const std::string& label) {
  if (label.empty()) return false;
  // Example: "0x1F" is checked from its third byte as hex, while "017" is checked as plain digits.
  const bool hex = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
  for (size_t i = hex ? 2 : 0; i < label.size(); ++i)
    if (hex ? !IsHexDigit(label[i]) : !IsDigit(label[i])) return false;
  return true;
}

bool AllLooksNumeric(const std::string& host) {
  for (const std::string& label : Split(host, '.'))
    if (!LooksNumeric(label)) return false;
  return true;
}

// Groups of up to four hex digits, eight of them, or fewer around one "::"; the last two may be written as a
// dotted quad.
bool IsIpv6(const std::string& text) {
  const size_t gap = text.find("::");
  // A second "::" anywhere after the first makes the text invalid; searching from gap + 1 also
  // catches ":::".
  if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return false;
  auto groups = [](const std::string& side, bool last, int& count) {
    if (side.empty()) return true;
    const std::vector<std::string> parts = Split(side, ':');
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      if (last && i + 1 == parts.size() && part.find('.') != std::string::npos) {
        if (!IsDottedQuad(part)) return false;
        count += 2;
        continue;
      }
      if (part.empty() || part.size() > 4) return false;
      for (char c : part)
        if (!IsHexDigit(c)) return false;
      ++count;
    }
    return true;
  };
  int count = 0;
  // Without a gap exactly eight groups are needed. With one, at most seven may be written, since
  // "::" stands for at least one group. Example: "fe80::1" counts two and passes.
  if (gap == std::string::npos) return groups(text, true, count) && count == 8;
  return groups(text.substr(0, gap), false, count) && groups(text.substr(gap + 2), true, count) && count <= 7;
}

// Letters, digits, '-' and '_' in labels of up to 63 bytes between single dots, the last not a number.
bool IsHostName(const std::string& host) {
  const std::vector<std::string> labels = Split(host, '.');
  for (const std::string& label : labels) {
    if (label.empty() || label.size() > MaxLabelLength || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsLetterOrDigit(c) && c != '-' && c != '_') return false;
  }
  // The last label must not look numeric, so "127.1" and "2130706433" fail here and get the IPv4
  // message in ParseHost.
  return !LooksNumeric(labels.back());
}

bool Refuse(std::string* problem, const std::string& why) {
  if (problem) *problem = why;
  return false;
}

std::string Quoted(const std::string& text) { return "«" + VisibleText(text) + "»"; }

bool ParseHost(const std::string& host, bool bracketed, TNetAddress& address, std::string* problem) {
  if (host.empty()) return Refuse(problem, "не указан адрес сервера");
  if (bracketed) {
    // An interface may follow a link-local address: [fe80::1%eth0].
    const size_t zone = host.find('%');
    // A '%' needs at least one byte after it. The zone may hold letters, digits, '-', '_' and '.',
    // and only the part before it is checked as IPv6.
    bool zoneOk = zone == std::string::npos || zone + 1 < host.size();
    for (size_t i = zone == std::string::npos ? host.size() : zone + 1; i < host.size(); ++i)
      zoneOk = zoneOk && (IsLetterOrDigit(host[i]) || host[i] == '-' || host[i] == '_' || host[i] == '.');
    if (!zoneOk || !IsIpv6(host.substr(0, zone)))
      return Refuse(problem, Quoted(host) + " в квадратных скобках — не адрес IPv6");
    address.Kind = THostKind::Ipv6;
  } else if (IsDottedQuad(host)) {
    address.Kind = THostKind::Ipv4;
  } else if (host.size() <= MaxHostLength && IsHostName(host)) {
    address.Kind = THostKind::Name;
  } else if (AllLooksNumeric(host)) {
    return Refuse(problem, Quoted(host) + " — не адрес IPv4: его пишут четырьмя числами от 0 до 255 через точку, "
                                          "без нулей впереди (например 192.168.1.20)");
  } else {
    return Refuse(problem, Quoted(host) + " — не имя сервера: в нём бывают только латинские буквы, цифры, дефис "
                                          "и точки между частями, и последняя часть не число");
  }
  address.Host = host;
  return true;
}
}  // namespace

bool IsNetPortName(const std::string& name) { return SchemeOf(WithoutDevicePrefix(name)) != nullptr; }

bool ParseNetPortName(const std::string& name, TNetAddress& address, std::string* problem) {
  const std::string bare = WithoutDevicePrefix(name);
  const TScheme* scheme = SchemeOf(bare);
  if (!scheme) return Refuse(problem, "имя не начинается с tcp:// или rfc2217://");
  // Cuts the matched scheme's length, so the rest starts right after "//" whatever its letter
  // case.
  const std::string rest = bare.substr(std::string(scheme->Prefix).size());
  std::string host, port;
  bool bracketed = false;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return Refuse(problem, "нет скобки «]» после адреса IPv6");
    if (close + 1 >= rest.size() || rest[close + 1] != ':')
      return Refuse(problem, "после адреса нужны двоеточие и номер порта TCP");
    // For "[fd00::5]:4001", close is 8: the host is "fd00::5" and the port is "4001".
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
    bracketed = true;
  } else {
    // The last colon splits host from port, so any colon left in the host means an unbracketed
    // IPv6 address, which is refused.
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return Refuse(problem, "после адреса нужны двоеточие и номер порта TCP");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string::npos)
      return Refuse(problem, "адрес IPv6 пишут в квадратных скобках, например rfc2217://[fd00::5]:4001");
  }
  // Built in a local copy so that `address` is left untouched on every failure.
  TNetAddress parsed;
  if (!ParseHost(host, bracketed, parsed, problem)) return false;
  unsigned number = 0;
  // Five digits are checked first, then the range: "65536" parses but fails the range, "100000"
  // fails on length, and "0" is refused.
  if (!ParseDecimal(port, 5, number) || number < 1 || number > 65535)
    return Refuse(problem, "номер порта TCP " + Quoted(port) + " — не число от 1 до 65535 без нулей впереди");
  parsed.Protocol = scheme->Protocol;
  parsed.Port = uint16_t(number);
  address = parsed;
  return true;
}

std::string NetPortName(const TNetAddress& address) {
  // The brackets go back round an IPv6 host, so the name reads back to the same address.
  const std::string host = address.Kind == THostKind::Ipv6 ? "[" + address.Host + "]" : address.Host;
  return std::string(address.Protocol == TNetProtocol::Rfc2217 ? "rfc2217://" : "tcp://") + host + ":" +
         std::to_string(address.Port);
}
