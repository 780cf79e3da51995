// Modbus ASCII as the protocol defines it, written here apart from the
// library: a frame is ':', the unit and PDU as uppercase hex, the LRC (the
// two's complement of the bytes' sum) as hex, CR LF. And a master on an
// ASCII line over a fresh pty pair, with the test on the far end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvex/quorvex.hpp"
#include "serial/tty_peer.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"

namespace qvx::test {

inline std::uint8_t lrc_of(const Bytes &b) {
  std::uint8_t sum = 0;
  for (const std::uint8_t x : b) sum = static_cast<std::uint8_t>(sum + x);
  return static_cast<std::uint8_t>(-sum);
}

// The frame of `unit_and_pdu` (unit first).
inline Bytes ascii_frame(const Bytes &unit_and_pdu) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = ":";
  Bytes all = unit_and_pdu;
  all.push_back(lrc_of(unit_and_pdu));
  for (const std::uint8_t x : all) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  s += "\r\n";
  return Bytes(s.begin(), s.end());
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class AsciiLine : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    pair = PtyPair::open();
    ASSERT_NE(pair, nullptr);
    ASSERT_EQ(q.ConnectAsciiPath(pair->a().c_str(), 19200), 1);
    peer = std::make_unique<TtyPeer>(pair->b());
    ASSERT_TRUE(peer->ok());
  }
  void TearDown() override {
    FreshState::TearDown();
    peer.reset();
    pair.reset();
  }

  std::unique_ptr<PtyPair> pair;
  std::unique_ptr<TtyPeer> peer;
  QuorvexNET::Quorvex q;
};

}  // namespace qvx::test
