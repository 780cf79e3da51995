// TCP on Windows Sockets 2.2. Every connect starts the library and every
// socket it hands out, or every attempt that fails, releases it once.
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace qvx::platform {
namespace {

// The wait of a connect; the microseconds field holds all of it.
constexpr long kConnectWaitUs = 2000000;

SockHandle fail(SOCKET s) {
  ::closesocket(s);
  ::WSACleanup();
  return kNoSocket;
}

// A non-blocking connect that is under way ends in the write set when it
// stands and in the except set when it was refused. Watching both ends a
// refused attempt at once instead of at the end of the wait.
bool connect_finished(SOCKET s) {
  fd_set wr;
  fd_set ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, &wr);
  FD_SET(s, &ex);
  timeval tv{0, kConnectWaitUs};
  if (::select(0, nullptr, &wr, &ex, &tv) != 1) return false;
  return FD_ISSET(s, &wr) && !FD_ISSET(s, &ex);
}

}  // namespace

SockHandle tcp_connect(const char *ip, std::uint16_t port, std::int32_t *last_error) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kNoSocket;

  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    ::WSACleanup();
    return kNoSocket;
  }
  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) return fail(s);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  addr.sin_addr.s_addr = ::inet_addr(ip);
  if (::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == SOCKET_ERROR) {
    *last_error = ::WSAGetLastError();
    if (*last_error != WSAEWOULDBLOCK) return fail(s);
    if (!connect_finished(s)) return fail(s);
  }
  u_long blocking = 0;
  if (::ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR) return fail(s);
  // Requests are a few bytes each and latency is the point.
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
  return s;
}

Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(s), &set);
  timeval tv{0, static_cast<long>(ms) * 1000};
  const int r = for_write ? ::select(0, nullptr, &set, nullptr, &tv)
                          : ::select(0, &set, nullptr, nullptr, &tv);
  if (r == SOCKET_ERROR) return Wait::Error;
  return r == 0 ? Wait::Timeout : Wait::Ready;
}

int sock_send(SockHandle s, const std::uint8_t *data, int n) {
  const int r = ::send(static_cast<SOCKET>(s), reinterpret_cast<const char *>(data), n, 0);
  return r == SOCKET_ERROR ? -1 : r;
}

int sock_recv(SockHandle s, std::uint8_t *buf, int n) {
  const int r = ::recv(static_cast<SOCKET>(s), reinterpret_cast<char *>(buf), n, 0);
  if (r == 0) ::WSASetLastError(WSAECONNRESET);  // the peer closed: report it as a reset
  return r == SOCKET_ERROR ? -1 : r;
}

std::int32_t sock_last_error() { return ::WSAGetLastError(); }

void sock_release(SockHandle s) {
  if (s == kNoSocket) return;
  ::closesocket(static_cast<SOCKET>(s));
  ::WSACleanup();
}

}  // namespace qvx::platform
