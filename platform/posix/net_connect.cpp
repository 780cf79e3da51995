// Connects by host name or by IPv4 or IPv6 literal: getaddrinfo, then each
// address in the resolver's order until one takes the socket.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/stream_connect.hpp"
#include "platform/platform.hpp"

namespace qvx::platform {
namespace {

// A datagram socket's connect only fixes the peer: it never waits.
SockHandle datagram_connect(const addrinfo &a, std::int32_t *last_error) {
  const int fd = ::socket(a.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    *last_error = errno;
    return kNoSocket;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    *last_error = errno;
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

}  // namespace

SockHandle net_connect(const char *host, std::uint16_t port, Net kind, std::int32_t *last_error,
                       std::uint64_t *deadline_ms, std::int32_t *os_error) {
  if (os_error != nullptr) *os_error = 0;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned{port});
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == Net::Stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  const int rc = ::getaddrinfo(host, service, &hints, &found);
  if (rc != 0) {
    *last_error = rc == EAI_SYSTEM ? errno : rc;
    return kNoSocket;
  }
  const std::uint64_t deadline = now_ms() + kConnectWaitMs;
  if (deadline_ms != nullptr) *deadline_ms = deadline;
  SockHandle s = kNoSocket;
  std::int32_t why = 0;  // the last attempt's
  for (const addrinfo *a = found; a != nullptr && s == kNoSocket; a = a->ai_next) {
    if (kind == Net::Datagram) {
      s = datagram_connect(*a, last_error);
      if (s == kNoSocket) why = *last_error;
      continue;
    }
    const std::uint64_t now = now_ms();
    if (now >= deadline) break;  // the attempts so far used up the wait
    s = stream_connect(a->ai_addr, a->ai_addrlen, static_cast<int>(deadline - now), last_error, &why);
  }
  ::freeaddrinfo(found);
  if (s == kNoSocket && os_error != nullptr) *os_error = why;
  return s;
}

}  // namespace qvx::platform
