// A master connected over a fresh pty pair, with the test on the far end.
#pragma once

#include <memory>

#include "core/master_state.hpp"
#include "quorvex/quorvex.hpp"
#include "serial/tty_peer.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"

namespace qvx::test {

class SerialLine : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    pair = PtyPair::open();
    ASSERT_NE(pair, nullptr);
    ASSERT_EQ(connect(pair->a().c_str()), 1);
    peer = std::make_unique<TtyPeer>(pair->b());
    ASSERT_TRUE(peer->ok());
  }
  void TearDown() override {
    FreshState::TearDown();  // closes the port before the ptys go
    peer.reset();
    pair.reset();
  }

  // The connect of the line's framing.
  virtual std::uint16_t connect(const char *path) { return q.ConnectPortPath(path, 19200); }

  std::unique_ptr<PtyPair> pair;
  std::unique_ptr<TtyPeer> peer;
  QuorvexNET::Quorvex q;
};

}  // namespace qvx::test
