// Connects by host name or by IPv4 or IPv6 literal: getaddrinfo, then each
// address in the resolver's order until one takes the socket. Windows
// Sockets are started once for the whole connect; the socket handed out
// releases that start-up when it is closed, a failed connect at once.
#include <cstdio>

#include "platform/platform.hpp"
#include "platform/windows/stream_connect.hpp"
#include "platform/windows/win32.hpp"

#include <ws2tcpip.h>

namespace qvx::platform {
namespace {

// A datagram socket's connect only fixes the peer: it never waits.
SOCKET datagram_connect(const addrinfo &a, std::int32_t *last_error) {
  const SOCKET s = ::socket(a.ai_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    *last_error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == SOCKET_ERROR) {
    *last_error = ::WSAGetLastError();
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

SockHandle net_connect(const char *host, std::uint16_t port, Net kind, std::int32_t *last_error,
                       std::uint64_t *deadline_ms, std::int32_t *os_error) {
  if (os_error != nullptr) *os_error = 0;
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kNoSocket;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned{port});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == Net::Stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const int rc = ::getaddrinfo(host, service, &hints, &found);
  if (rc != 0) {
    *last_error = rc;
    ::WSACleanup();
    return kNoSocket;
  }
  const std::uint64_t deadline = now_ms() + kConnectWaitMs;
  if (deadline_ms != nullptr) *deadline_ms = deadline;
  SOCKET s = INVALID_SOCKET;
  std::int32_t why = 0;  // the last attempt's
  for (const addrinfo *a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    if (kind == Net::Datagram) {
      s = datagram_connect(*a, last_error);
      if (s == INVALID_SOCKET) why = *last_error;
      continue;
    }
    const std::uint64_t now = now_ms();
    if (now >= deadline) break;  // the attempts so far used up the wait
    s = stream_connect(a->ai_addr, static_cast<int>(a->ai_addrlen), static_cast<std::uint32_t>(deadline - now),
                       last_error, &why);
  }
  ::freeaddrinfo(found);
  if (s != INVALID_SOCKET) return s;
  if (os_error != nullptr) *os_error = why;
  ::WSACleanup();
  return kNoSocket;
}

}  // namespace qvx::platform
