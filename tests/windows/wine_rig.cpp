/*
 * Gives the Windows tests their loopback sockets and reads the rig's environment. Listener and
 * closed_port start from the same bind: one keeps its socket to listen on, the other closes it and
 * returns just the number. The start-up check works on the process-wide Winsock count, so a test's
 * listeners must be gone before it runs.
 */
#include "wine_rig.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace qvx::test {
namespace {

// Binds a loopback socket to an ephemeral port and reports the port.
SOCKET bound_socket(std::uint16_t *port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  // The port stays zero, so bind picks a free one and getsockname has to read it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ::ntohs(addr.sin_port);
  return s;
}

}  // namespace

bool wine_rig() { return std::getenv("QUORVEX_WINE_RIG") != nullptr; }

std::uint16_t env_port(const char *name) {
  const char *v = std::getenv(name);
  return v == nullptr ? 0 : static_cast<std::uint16_t>(std::atoi(v));
}

Listener::Listener() {
  s_ = bound_socket(&port_);
  // A constructor can't hold a fatal assertion, so a failed bind is recorded and the destructor
  // skips the unset socket.
  EXPECT_NE(s_, INVALID_SOCKET) << ::WSAGetLastError();
  if (s_ != INVALID_SOCKET) {
    EXPECT_EQ(::listen(s_, 4), 0) << ::WSAGetLastError();
  }
}

Listener::~Listener() {
  if (s_ != INVALID_SOCKET) ::closesocket(s_);
}

void Listener::accept_and_close() {
  // Blocks until a connection is pending, so the client connects first.
  const SOCKET c = ::accept(s_, nullptr, nullptr);
  ASSERT_NE(c, INVALID_SOCKET) << ::WSAGetLastError();
  ::closesocket(c);
}

void expect_only_the_tests_startup() {
  // Ours is the last: one cleanup succeeds, and then sockets are refused.
  ASSERT_EQ(::WSACleanup(), 0) << "the library released a start-up twice";
  // With one start-up left over, the cleanup takes the count from 2 to 1 and this socket still
  // opens.
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Read before closesocket, which may replace the error.
  const int err = ::WSAGetLastError();
  if (s != INVALID_SOCKET) ::closesocket(s);
  EXPECT_EQ(s, INVALID_SOCKET) << "the library left a start-up behind";
  EXPECT_EQ(err, WSANOTINITIALISED);
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);  // for the test's TearDown
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const SOCKET s = bound_socket(&port);
  if (s != INVALID_SOCKET) ::closesocket(s);
  return port;
}

}  // namespace qvx::test
