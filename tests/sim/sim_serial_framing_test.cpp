// The simulator's serial framings, RTU and ASCII, each table over both
// transports they ride on: a tty (a pty pair: --rtu, --ascii) and a TCP
// stream (--rtutcp, --asciitcp). Frames are built here from the protocol; a
// wrong reply to any frame shows up as extra or different bytes in what
// comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <sstream>
#include <thread>

#include "raw_peer.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;

// A case sends its steps in order without reading between them. A step need not be a whole frame:
// it may hold part of one, several, or junk.
struct Step {
  int pause_ms;  // before these bytes go out
  Bytes bytes;
};

// The name appears only in the failure trace. The replies are one run of bytes, so a missing,
// extra or reordered reply all show as a difference.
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

// Flips bits in the last CRC byte. The mask is not zero, so the byte always changes while the
// frame keeps its length. The frame must not be empty.
Bytes with_bad_crc(Bytes f) {
  f.back() ^= 0x5A;
  return f;
}

// All cases run in turn against one simulator, so what one writes stays for the next: the written
// register 600 and coils 20-28 must stay clear of the registers 7, 100 and 101 that others expect
// as loaded. Where a frame must go unanswered, a good one follows, and its reply alone shows both
// the silence and the recovery. The two split frames bracket the timeout: pieces 100 ms apart must
// still join, while 700 ms of silence must drop the half.
std::vector<Case> rtu_cases() {
  const Bytes kRead = rtu(1, pdu_u16(3, 100, 2));
  const Bytes kReadReply = rtu(1, {3, 4, 0, 100, 0, 101});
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
      {"report server id", {{0, rtu(1, {17})}}, rtu(1, report_server_id_reply())},
      {"a broadcast report server id is not answered", {{0, rtu(0, {17})}, {100, read7}}, read7_reply},
  };
}

// The hex letters of an ASCII frame in lowercase.
Bytes lowercase(Bytes f) {
  // Only A-F change, so the LRC still matches and letter case is the sole reason to refuse the
  // frame. A frame without such letters would come back unchanged and still be valid.
  for (auto &c : f)
    if (c >= 'A' && c <= 'F') c = static_cast<std::uint8_t>(c - 'A' + 'a');
  return f;
}

// The terminating NUL is not copied.
Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

// Takes the half-open range [from, to), which must lie within the frame; piece(f, 0, 5) and
// piece(f, 5, 10) join without overlap.
Bytes piece(const Bytes &f, std::size_t from, std::size_t to) {
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(from), f.begin() + static_cast<std::ptrdiff_t>(to));
}

// As with the RTU table, the cases share one simulator: 601 and 2000-2122 are written, so no other
// case may expect their load values. The three-piece case takes 1.2 s in all, so it passes only if
// the 1 s limit runs between characters and not over the whole frame.
std::vector<Case> ascii_cases() {
  // Register 0xAB puts letters into the digits, which the lowercase case needs.
  const Bytes read = ascii(1, pdu_u16(3, 0xAB, 2));  // ":01030 0AB0002" and the LRC: letters to lower
  const Bytes read_reply = ascii(1, {3, 4, 0, 0xAB, 0, 0xAC});
  const Bytes read7 = ascii(1, pdu_u16(3, 7, 1));
  const Bytes read7_reply = ascii(1, {3, 2, 0, 7});
  // n is 17: ':' at 0, fourteen digits at 1-14, CR at 15 and LF at 16. Cutting at n - 2 thus drops
  // CR LF, and cutting at n - 1 drops just the LF.
  const std::size_t n = read.size();
  Bytes bad_lrc = read;
  // Index n - 3 is the last LRC digit. The bytes add up to 0xB1, so the LRC is 4F and is sent here
  // as 40: still valid hex, but wrong.
  bad_lrc[n - 3] = bad_lrc[n - 3] == '0' ? '1' : '0';
  Bytes odd = read;
  // Dropping that same digit leaves thirteen, so the last byte has only half its digits.
  odd.erase(odd.begin() + static_cast<std::ptrdiff_t>(n - 3));
  // 123 registers in one write: 511 characters, the longest request there is.
  Bytes write123{16, 0x07, 0xD0, 0, 123, 246};
  // Register 2000 + i gets 0x5A00 + i. The case reads back only the last, 2122, which must hold
  // 0x5A7A, so the frame has to be taken to its end. The length is 6 + 246 PDU bytes plus unit and
  // LRC, 254 bytes or 508 digits, and ':' CR LF make 511.
  for (int i = 0; i < 123; ++i) write123.insert(write123.end(), {0x5A, std::uint8_t(i)});
  return {
      {"a read", {{0, read}}, read_reply},
      {"a frame in three pieces, 600 ms apart: within the 1 s character limit",
       {{0, piece(read, 0, 5)}, {600, piece(read, 5, 10)}, {600, piece(read, 10, n)}},
       read_reply},
      {"two frames in one write", {{0, cat({read, read7})}}, cat({read_reply, read7_reply})},
      {"another unit, then ours", {{0, ascii(2, pdu_u16(3, 1, 1))}, {0, ascii(247, pdu_u16(3, 1, 1))}, {50, read}},
       read_reply},
      {"a broadcast write is carried out, not answered",
       {{0, ascii(0, pdu_u16(6, 601, 0xA0A0))}, {100, ascii(1, pdu_u16(3, 601, 1))}}, ascii(1, {3, 2, 0xA0, 0xA0})},
      {"a broadcast read is not answered", {{0, ascii(0, pdu_u16(3, 7, 1))}, {100, read7}}, read7_reply},
      {"lowercase hex is not the protocol's", {{0, lowercase(read)}, {50, read7}}, read7_reply},
      {"a bad LRC", {{0, bad_lrc}, {50, read7}}, read7_reply},
      {"an odd number of hex digits", {{0, odd}, {50, read7}}, read7_reply},
      {"no ':' before the digits", {{0, piece(read, 1, n)}, {50, read7}}, read7_reply},
      {"junk before a frame and after its LF", {{0, cat({text("xyz"), read, text("\x01 trailing")})}, {50, read7}},
       cat({read_reply, read7_reply})},
      {"a new ':' breaks off a frame without CR LF", {{0, cat({piece(read, 0, n - 2), read7})}}, read7_reply},
      {"LF without CR", {{0, cat({piece(read, 0, n - 2), text("\n")})}, {50, read7}}, read7_reply},
      {"CR without LF", {{0, cat({piece(read, 0, n - 1), text("X")})}, {50, read7}}, read7_reply},
      {"a pause past the 1 s character limit drops the frame",
       {{0, piece(read, 0, 7)}, {1500, piece(read, 7, n)}, {50, read7}}, read7_reply},
      {"an unknown function gets exception 01", {{0, ascii(1, {0x41, 1, 2})}}, ascii(1, {0xC1, 1})},
      {"more digits than the function's fields give: exception 03", {{0, ascii(1, {3, 0, 100, 0, 1, 9})}},
       ascii(1, {0x83, 3})},
      {"report server id", {{0, ascii(1, {17})}}, ascii(1, report_server_id_reply())},
      {"device identification",
       {{0, ascii(1, {0x2B, 0x0E, 4, 1})}},
       ascii(1, {0x2B, 0x0E, 4, 0x82, 0, 0, 1, 1, 7, 'Q', 'V', 'X', '-', 'S', 'I', 'M'})},
      {"123 registers written in one frame and read back",
       {{0, ascii(1, write123)}, {0, ascii(1, pdu_u16(3, 2122, 1))}},
       cat({ascii(1, {16, 0x07, 0xD0, 0, 123}), ascii(1, {3, 2, 0x5A, 122})})},
  };
}

enum class Transport { pty, tcp };

struct Link {
  bool ascii;
  Transport transport;
};

void PrintTo(const Link &l, std::ostream *os) {
  *os << (l.ascii ? "ascii_" : "rtu_") << (l.transport == Transport::pty ? "pty" : "tcp");
}

class SerialFraming : public ::testing::TestWithParam<Link> {
 protected:
  // A failed ASSERT here leaves later members empty; gtest then skips the test body but still
  // calls TearDown.
  void SetUp() override {
    const Link link = GetParam();
    if (link.transport == Transport::tcp) {
      sim_ = link.ascii ? SimProcess::ascii_over_tcp() : SimProcess::rtu_over_tcp();
      ASSERT_TRUE(sim_);
      line_ = tcp_connect(sim_->port());
    } else {
      // The pair must exist first, since the simulator is started on its b end; the test talks
      // through the a end.
      pair_ = PtyPair::open();
      ASSERT_TRUE(pair_);
      sim_ = link.ascii ? SimProcess::ascii(pair_->b(), 19200) : SimProcess::rtu(pair_->b(), 19200);
      ASSERT_TRUE(sim_);
      line_ = Fd(open(pair_->a().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      termios t{};
      ASSERT_EQ(tcgetattr(line_.get(), &t), 0);
      // Raw mode has to be set before any traffic: a tty's default line handling may echo bytes,
      // hold them until a newline and turn CR into LF, which would spoil both framings.
      cfmakeraw(&t);
      ASSERT_EQ(tcsetattr(line_.get(), TCSANOW, &t), 0);
    }
    ASSERT_TRUE(line_);
  }
  // Closes the test's end, then ends the simulator, and drops the pty pair last because the
  // simulator was started on it. Each step also works on a member that SetUp never filled.
  void TearDown() override {
    line_ = Fd();
    sim_.reset();
    pair_.reset();
  }

  // Declared in this order so that plain destruction, which runs backwards, matches TearDown.
  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<SimProcess> sim_;
  Fd line_;
};

TEST_P(SerialFraming, Cases) {
  // One connection and one simulator serve the whole table, so bytes left over from a failed case
  // can turn up in the next; read the first failure first.
  for (const Case &c : GetParam().ascii ? ascii_cases() : rtu_cases()) {
    SCOPED_TRACE(c.name);
    for (const Step &s : c.steps) {
      // The pause runs from the previous send, not from a reply. With 0 the bytes follow at once,
      // and replies wait in the line until all steps are out.
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pause_ms));
      ASSERT_TRUE(send_all(line_.get(), s.bytes));
    }
    EXPECT_EQ(hex(recv_n(line_.get(), c.replies.size())), hex(c.replies));
    // Waits 150 ms for a surplus byte. In a passing case this also puts a silence before the next
    // case's first frame.
    EXPECT_EQ(hex(recv_n(line_.get(), 1, 150ms)), "") << "more than the expected replies";
  }
}

INSTANTIATE_TEST_SUITE_P(Links, SerialFraming,
                         ::testing::Values(Link{false, Transport::pty}, Link{false, Transport::tcp},
                                           Link{true, Transport::pty}, Link{true, Transport::tcp}),
                         [](const auto &info) {
                           // Uses the printed form as the test name, for example ascii_tcp. gtest
                           // accepts only letters, digits and underscores here, and each name must
                           // be unique, so PrintTo has to keep to that.
                           std::ostringstream s;
                           PrintTo(info.param, &s);
                           return s.str();
                         });

}  // namespace
}  // namespace qvx::test
