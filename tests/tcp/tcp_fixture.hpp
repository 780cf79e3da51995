// A fresh master state plus helpers for driving it over a fault server.
#pragma once

#include <gtest/gtest.h>

#include "core/master_state.hpp"
#include "support/fault_server.hpp"
#include "support/fresh_state.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::test {

class TcpTest : public FreshState {
 protected:
  // Connects the master to `server`; fails the test when that does not work.
  void connect(const FaultServer &server) {
    ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
    ASSERT_NE(master.ConnectSocket, platform::kNoSocket);
  }
  bool connected() const { return master.ConnectSocket != platform::kNoSocket; }

  QuorvexNET::Quorvex q;
};

// Measures the time a statement takes, in milliseconds.
template <class F>
std::int64_t elapsed_ms(F &&f) {
  const std::int64_t t0 = mono_ms();
  f();
  return mono_ms() - t0;
}

}  // namespace qvx::test
