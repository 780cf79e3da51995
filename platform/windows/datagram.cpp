// Datagrams on a connected UDP socket. The socket stays in blocking mode:
// a datagram send does not wait for the peer, and a receive comes after a
// wait that found the socket readable.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {

int dgram_send(SockHandle s, const std::uint8_t *data, int n) {
  const int r = ::send(static_cast<SOCKET>(s), reinterpret_cast<const char *>(data), n, 0);
  return r == n ? n : -1;
}

int dgram_recv(SockHandle s, std::uint8_t *buf, int n) {
  const int r = ::recv(static_cast<SOCKET>(s), reinterpret_cast<char *>(buf), n, 0);
  if (r != SOCKET_ERROR) return r;
  // A datagram longer than the buffer fills it and reports this; the rest is gone.
  return ::WSAGetLastError() == WSAEMSGSIZE ? n : -1;
}

}  // namespace qvx::platform
