// TCP on Windows Sockets 2.2. Every connect starts the library and every
// socket it hands out, or every attempt that fails, releases it once.
#include "platform/platform.hpp"
#include "platform/windows/stream_connect.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {

SockHandle tcp_connect(const char *ip, std::uint16_t port, std::int32_t *last_error, std::int32_t *os_error) {
  std::int32_t why = 0;
  if (os_error != nullptr) *os_error = 0;
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::inet_addr(ip);
  const SOCKET s = stream_connect(reinterpret_cast<const sockaddr *>(&addr), sizeof addr, kConnectWaitMs, last_error, &why);
  if (s != INVALID_SOCKET) return s;
  if (os_error != nullptr) *os_error = why;
  ::WSACleanup();
  return kNoSocket;
}

Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(s), &set);
  timeval tv{0, static_cast<long>(ms) * 1000};
  const int r = for_write ? ::select(0, nullptr, &set, nullptr, &tv)
                          : ::select(0, &set, nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return Wait::Error;
  if (r == 0) {
    ::WSASetLastError(WSAETIMEDOUT);  // select leaves no code of its own
    return Wait::Timeout;
  }
  return Wait::Ready;
}

int sock_send(SockHandle s, const std::uint8_t *data, int n) {
  // Winsock has no per-call "do not wait", and a blocking send of more than
  // the buffers take waits for a peer that may never read again. So the
  // socket leaves blocking mode for the one call: a full buffer sends
  // nothing, and the wait before the next send is the time limit.
  const SOCKET k = static_cast<SOCKET>(s);
  u_long mode = 1;
  if (::ioctlsocket(k, FIONBIO, &mode) == SOCKET_ERROR) return -1;
  const int r = ::send(k, reinterpret_cast<const char *>(data), n, 0);
  const int err = r == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  mode = 0;
  if (::ioctlsocket(k, FIONBIO, &mode) == SOCKET_ERROR) return -1;
  if (r != SOCKET_ERROR) return r;
  if (err == WSAEWOULDBLOCK) return 0;
  ::WSASetLastError(err);
  return -1;
}

int sock_recv(SockHandle s, std::uint8_t *buf, int n) {
  const int r = ::recv(static_cast<SOCKET>(s), reinterpret_cast<char *>(buf), n, 0);
  if (r == 0) ::WSASetLastError(WSAECONNRESET);  // the peer closed: report it as a reset
  return r == SOCKET_ERROR ? -1 : r;
}

// A blocking receive that runs out of time leaves a Winsock connection in an
// undefined state, so the wait is select's and the receive follows it.
int sock_recv_within(SockHandle s, std::uint8_t *buf, int n, std::uint32_t ms, RecvLimit &) {
  const Wait w = sock_wait(s, false, ms);
  if (w == Wait::Timeout) return kNotReady;
  if (w == Wait::Error) return -1;
  return sock_recv(s, buf, n);
}

std::int32_t sock_last_error() { return ::WSAGetLastError(); }

void sock_release(SockHandle s) {
  if (s == kNoSocket) return;
  ::closesocket(static_cast<SOCKET>(s));
  ::WSACleanup();
}

}  // namespace qvx::platform
