#pragma once
// Port names of serial device servers: "rfc2217://HOST:PORT" (Telnet with the COM-PORT-OPTION, which
// carries the line settings to the server's port) or "tcp://HOST:PORT" (the bytes alone). HOST is a host
// name, an IPv4 address of four decimal numbers, or an IPv6 address in brackets; nothing else, so that no
// name reaches a server other than the one it reads as (a resolver takes "127.1" or "2130706433" for
// 127.0.0.1, and "010.0.0.1" for 8.0.0.1). The "\\.\" the port puts in front is dropped first.
#include <cstdint>
#include <string>

enum class TNetProtocol { Raw, Rfc2217 };
enum class THostKind { Name, Ipv4, Ipv6 };

struct TNetAddress {
  TNetProtocol Protocol = TNetProtocol::Raw;
  THostKind Kind = THostKind::Name;
  std::string Host;  // without the brackets of an IPv6 address
  uint16_t Port = 0;
};

// Whether the name is meant for a serial device server (it begins with one of the two schemes, in any
// letter case); such a name never reaches the local backend, even when it is malformed.
bool IsNetPortName(const std::string& name);
// The address of a server name. False for a malformed one, with what is wrong with it, for the operator,
// in `problem` when one is given.
bool ParseNetPortName(const std::string& name, TNetAddress& address, std::string* problem = nullptr);
// The name of an address, as ParseNetPortName reads it back.
std::string NetPortName(const TNetAddress& address);
