// Name resolution: the same call on every system.
#include "serial/platform/net/NetSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

uint32_t ResolveEndpoints(const std::string& host, uint16_t port, bool numericOnly,
                          std::vector<TNetEndpoint>& endpoints) {
  if (uint32_t error = NetStartup()) return error;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICSERV because the port is always passed as decimal text. numericOnly adds
  // AI_NUMERICHOST, so an address is converted without asking a name server.
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code != 0) return NetError::Resolver(code);
  endpoints.clear();
  for (addrinfo* a = list; a; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
    // Each result is kept as its raw sockaddr bytes and family, in the resolver's order, which is
    // the order ConnectByDeadline tries them in.
    endpoints.push_back({std::vector<uint8_t>(bytes, bytes + a->ai_addrlen), a->ai_family});
  }
  freeaddrinfo(list);
  // A successful call that yields no address is reported as the resolver's "no address" error.
  return endpoints.empty() ? NetError::Resolver(0) : 0;
}
