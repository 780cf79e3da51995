#include "platform/windows/stream_connect.hpp"

namespace qvx::platform {
namespace {

SOCKET fail(SOCKET s) {
  ::closesocket(s);
  return INVALID_SOCKET;
}

// A non-blocking connect that is under way ends in the write set when it
// stands and in the except set when it was refused. Watching both ends a
// refused attempt at once instead of at the end of the wait.
bool connect_finished(SOCKET s, std::uint32_t wait_ms) {
  fd_set wr;
  fd_set ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
  if (::select(0, nullptr, &wr, &ex, &tv) != 1) return false;
  return FD_ISSET(s, &wr) && !FD_ISSET(s, &ex);
}

}  // namespace

SOCKET stream_connect(const sockaddr *addr, int len, std::uint32_t wait_ms, std::int32_t *last_error) {
  const SOCKET s = ::socket(addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *last_error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) return fail(s);
  if (::connect(s, addr, len) == SOCKET_ERROR) {
    *last_error = ::WSAGetLastError();
    if (*last_error != WSAEWOULDBLOCK) return fail(s);
    if (!connect_finished(s, wait_ms)) return fail(s);
  }
  u_long blocking = 0;
  if (::ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR) return fail(s);
  // Requests are a few bytes each and latency is the point.
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
  return s;
}

}  // namespace qvx::platform
