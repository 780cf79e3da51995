// What scripts/test.d/60-windows.sh sets up around the Windows tests: the
// serial ports, the simulators behind them, and the environment naming them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/windows/win32.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {

// True when the rig is up (QUORVEX_WINE_RIG is set); tests that need it
// skip otherwise, so the executables also run bare.
bool wine_rig();
// A TCP port from the environment, 0 when the variable is missing.
std::uint16_t env_port(const char *name);

// Ports of the rig: each of these two has a simulator (unit 1) behind it.
inline constexpr std::uint16_t kSimPorts[] = {5, 12};
// Two ends of one bare pty pair, for timing reads against bytes we send.
inline constexpr std::uint16_t kPairPortA = 6;
inline constexpr std::uint16_t kPairPortB = 7;

// A fresh master state and the test's own Windows Sockets start-up, for its
// listeners (the library makes its own), with a read of both calls.
class WinsockTest : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  }
  void TearDown() override {
    FreshState::TearDown();
    ::WSACleanup();
  }
  std::uint16_t read(std::uint8_t unit, std::uint16_t start, std::uint16_t count) {
    EXPECT_EQ(q.RefreshRead(unit, start, count), 0);
    return q.RefreshRead(unit, start, count);
  }
  QuorvexNET::Quorvex q;
};

// A loopback listener on an ephemeral port that never accepts by itself:
// connects complete in its backlog and then hear nothing.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  std::uint16_t port() const { return port_; }
  // Takes the next pending connection and closes it at once.
  void accept_and_close();

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it.
std::uint16_t closed_port();

// Checks that of all Windows Sockets start-ups only the test's own one is
// left (the library released each of its own once), and starts it again.
void expect_only_the_tests_startup();

}  // namespace qvx::test
