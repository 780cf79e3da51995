#include "platform/windows/stream_connect.hpp"

namespace qvx::platform {
namespace {

SOCKET fail(SOCKET s) {
  ::closesocket(s);
  return INVALID_SOCKET;
}

// A non-blocking connect that is under way ends in the write set when it
// stands and in the except set when it was refused. Watching both ends a
// refused attempt at once instead of at the end of the wait. `os_error`
// takes why it failed: the attempt's own code, or WSAETIMEDOUT.
bool connect_finished(SOCKET s, std::uint32_t wait_ms, std::int32_t *os_error) {
  fd_set wr;
  fd_set ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000};
  const int r = ::select(0, nullptr, &wr, &ex, &tv);
  if (r != 1) {
    *os_error = r == 0 ? WSAETIMEDOUT : ::WSAGetLastError();
    return false;
  }
  if (FD_ISSET(s, &wr) && !FD_ISSET(s, &ex)) return true;
  int err = 0;
  int err_len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &err_len) == 0 && err != 0) *os_error = err;
  return false;
}

}  // namespace

SOCKET stream_connect(const sockaddr *addr, int len, std::uint32_t wait_ms, std::int32_t *last_error,
                      std::int32_t *os_error) {
  const SOCKET s = ::socket(addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    *last_error = *os_error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) return fail(s);
  if (::connect(s, addr, len) == SOCKET_ERROR) {
    *last_error = *os_error = ::WSAGetLastError();
    if (*last_error != WSAEWOULDBLOCK) return fail(s);
    if (!connect_finished(s, wait_ms, os_error)) return fail(s);
  }
  u_long blocking = 0;
  if (::ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR) return fail(s);
  // Requests are a few bytes each and latency is the point.
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
  return s;
}

}  // namespace qvx::platform
