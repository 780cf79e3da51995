// The simulator's RTU framing, the same table over both transports it rides
// on: a tty (a pty pair) and a TCP stream (--rtutcp). Frames are built here
// from the protocol; a wrong reply to any frame shows up as extra or
// different bytes in what comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "raw_peer.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;

struct Step {
  int pause_ms;  // before these bytes go out
  Bytes bytes;
};

// One simulator and one line serve the whole table, so registers and coils written by a case keep
// their values for the cases after it. A new row that writes should use addresses no other row
// reads.
struct Case {
  const char *name;
  std::vector<Step> steps;
  Bytes replies;  // everything that must come back, in order, and nothing more
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Flips bits in the last byte, the second of the two CRC bytes. XOR with a nonzero value must
// change it, while the unit, the PDU and the frame length stay as they were.
Bytes with_bad_crc(Bytes f) {
  f.back() ^= 0x5A;
  return f;
}

const Bytes kRead = rtu(1, pdu_u16(3, 100, 2));
// Holding registers start out equal to their own address, so reading two from 100 gives four data
// bytes: 0, 100, 0, 101.
const Bytes kReadReply = rtu(1, {3, 4, 0, 100, 0, 101});

// Bits travel with the lowest address in the lowest bit. In the coil case 0b10110101 therefore
// sets 20 to 27 to 1 0 1 0 1 1 0 1, and 0b1 sets 28. Reading from 19 shifts them up by one place:
// the first byte becomes 0b01101010, and 27, 28 and 29 give 0b011.
std::vector<Case> cases() {
  const Bytes read7 = rtu(1, pdu_u16(3, 7, 1));
  const Bytes read7_reply = rtu(1, {3, 2, 0, 7});
  return {
      {"a read", {{0, kRead}}, kReadReply},
      {"a frame in two pieces", {{0, Bytes(kRead.begin(), kRead.begin() + 3)}, {100, Bytes(kRead.begin() + 3, kRead.end())}},
       kReadReply},
      {"two frames in one write", {{0, cat({kRead, read7})}}, cat({kReadReply, read7_reply})},
      {"another unit, then ours", {{0, rtu(2, pdu_u16(3, 100, 2))}, {0, rtu(247, pdu_u16(3, 1, 1))}, {50, kRead}},
       kReadReply},
      {"a broadcast write is carried out, not answered",
       {{0, rtu(0, pdu_u16(6, 600, 0xB0B0))}, {100, rtu(1, pdu_u16(3, 600, 1))}}, rtu(1, {3, 2, 0xB0, 0xB0})},
      {"a bad CRC, then a good frame", {{0, with_bad_crc(kRead)}, {100, read7}}, read7_reply},
      {"half a frame, a long silence, then a whole one", {{0, Bytes(kRead.begin(), kRead.begin() + 4)}, {700, read7}},
       read7_reply},
      {"a byte count past the longest frame", {{0, rtu(1, {16, 0, 0, 0, 125, 250, 1, 2, 3})}, {100, read7}},
       read7_reply},
      {"an unknown function ends by silence", {{0, rtu(1, {0x41, 1, 2, 3})}}, rtu(1, {0xC1, 1})},
      {"an unknown MEI type ends by silence", {{0, rtu(1, {0x2B, 0x0D, 0, 0, 0})}}, rtu(1, {0xAB, 1})},
      {"a one-byte PDU libmodbus does not serve", {{0, rtu(1, {7})}}, rtu(1, {0x87, 1})},
      {"device identification",
       {{0, rtu(1, {0x2B, 0x0E, 4, 1})}},
       rtu(1, {0x2B, 0x0E, 4, 0x82, 0, 0, 1, 1, 7, 'Q', 'V', 'X', '-', 'S', 'I', 'M'})},
      {"nine coils written and read back",
       // 20-28 := 1 0 1 0 1 1 0 1 1; read from 19 (0 at load) to 29 (0 at load).
       {{0, rtu(1, {15, 0, 20, 0, 9, 2, 0b10110101, 0b1})}, {0, rtu(1, pdu_u16(1, 19, 11))}},
       cat({rtu(1, pdu_u16(15, 20, 9)), rtu(1, {1, 2, 0b01101010, 0b011})})},
  };
}

enum class Transport { pty, tcp };

class RtuFraming : public ::testing::TestWithParam<Transport> {
 protected:
  // The pty pair has to exist before the simulator starts, because its path is the simulator's
  // argument; over TCP the simulator comes first, because the test needs its port.
  void SetUp() override {
    if (GetParam() == Transport::tcp) {
      sim_ = SimProcess::rtu_over_tcp();
      ASSERT_TRUE(sim_);
      line_ = tcp_connect(sim_->port());
    } else {
      pair_ = PtyPair::open();
      ASSERT_TRUE(pair_);
      sim_ = SimProcess::rtu(pair_->b(), 19200);
      ASSERT_TRUE(sim_);
      line_ = Fd(open(pair_->a().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      termios t{};
      ASSERT_EQ(tcgetattr(line_.get(), &t), 0);
      // A tty in its default mode would echo, translate line ends and take some bytes as control
      // characters. Function code 3, for one, is also Ctrl-C.
      cfmakeraw(&t);
      ASSERT_EQ(tcsetattr(line_.get(), TCSANOW, &t), 0);
    }
    ASSERT_TRUE(line_);
  }
  // Our end closes first and the pair goes last, so the simulator is stopped while its tty still
  // exists. Over TCP pair_ is null and its reset does nothing.
  void TearDown() override {
    line_ = Fd();
    sim_.reset();
    pair_.reset();
  }

  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<SimProcess> sim_;
  Fd line_;
};

TEST_P(RtuFraming, Cases) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    for (const Step &s : c.steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
      ASSERT_TRUE(send_all(line_.get(), s.bytes));
    }
    // A reply that should not have come shifts or replaces these bytes. One that comes after them
    // is caught by the extra 150 ms read, which also keeps it out of the next case.
    EXPECT_EQ(hex(recv_n(line_.get(), c.replies.size())), hex(c.replies));
    EXPECT_EQ(hex(recv_n(line_.get(), 1, 150ms)), "") << "more than the expected replies";
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, RtuFraming, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const auto &info) { return info.param == Transport::pty ? "pty" : "tcp"; });

}  // namespace
}  // namespace qvx::test
