// RTU over the serial link through the public class: the frames the far end
// reads, and how the replies it sends are judged.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "serial/serial_fixture.hpp"

namespace qvx::test {
namespace {

using SerialRtu = SerialLine;

// Plays the far end of one request on its own thread: takes the `n` request
// bytes into `seen`, then sends `reply` (nothing when empty).
std::thread answer_after(TtyPeer &peer, std::size_t n, Bytes reply, Bytes *seen) {
  return std::thread([&peer, n, reply = std::move(reply), seen] {
    *seen = peer.take(n, 2000);
    if (!reply.empty()) peer.send(reply);
  });
}

struct FrameCase {
  const char *what;
  std::uint8_t read_fc;  // function code the read cycle holds
  std::function<std::uint16_t(QuorvexNET::Quorvex &)> call;
  Bytes frame;           // what the far end must read, byte for byte
  Bytes reply;           // sent once the far end has the request (writes take it in the same call)
  std::uint16_t result;
};

TEST_F(SerialRtu, RequestFramesOnTheLine) {
  using Q = QuorvexNET::Quorvex;
  const std::uint16_t two[] = {0x000A, 0x0102};
  const FrameCase cases[] = {
      {"read 10 holding registers", 3, [](Q &m) { return m.RefreshRead(1, 0, 10); },
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, {}, 0},
      {"read 1 register asks for 2", 3, [](Q &m) { return m.RefreshRead(1, 100, 1); },
       {0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x85, 0xD4}, {}, 0},
      {"input registers, unit from the low byte of adr", 4, [](Q &m) { return m.RefreshRead(0x2211, 0x1234, 3); },
       {0x11, 0x04, 0x12, 0x34, 0x00, 0x03, 0xF6, 0x2D}, {}, 0},
      {"write one register", 3, [](Q &m) { return m.WriteReg(1, 1, 3); },
       {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B},
       {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}, 2},
      {"write one register, unit 247, top address", 3, [](Q &m) { return m.WriteReg(0xF7, 0xFFFE, 0xBEEF); },
       {0xF7, 0x06, 0xFF, 0xFE, 0xBE, 0xEF, 0xFC, 0x94},
       {0xF7, 0x06, 0xFF, 0xFE, 0xBE, 0xEF, 0xFC, 0x94}, 2},
      {"write two registers", 3, [&](Q &m) { return m.WriteRegs(1, 1, 2, two); },
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x92, 0x30},
       with_crc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02}), 2},
      {"write a 32-bit value, high word first", 3, [](Q &m) { return m.WriteULong(1, 5, 0x12345678); },
       {0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78, 0x48, 0xA4},
       {0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x51, 0xC9}, 2},
  };
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.what);
    master.mbstate = 0;
    master.CodeMBReadCmd = c.read_fc;
    Bytes seen;
    std::thread far_end = answer_after(*peer, c.frame.size(), c.reply, &seen);
    EXPECT_EQ(c.call(q), c.result);
    far_end.join();
    EXPECT_EQ(seen, c.frame);
    EXPECT_TRUE(peer->take_all(20).empty()) << "bytes beyond the frame";
  }
}

struct ReadReplyCase {
  const char *what;
  Bytes reply;  // queued between the two calls; empty: no reply
  std::uint16_t result;
  std::uint8_t fc_after;
  std::uint16_t word10, word11;  // image words 10 and 11 afterwards
};

// Read of registers 10 and 11 with function code 3; the image holds 0xEEEE.
// Only the exact reply from unit 1 is stored, and only a refusal of the
// table (exception 01 or 02) switches to input registers.
TEST_F(SerialRtu, ReadReplies) {
  const ReadReplyCase cases[] = {
      {"full reply", with_crc({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}), 2, 3, 0x1234, 0xABCD},
      {"another unit's reply is refused", with_crc({0x05, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}), 1, 3, 0xEEEE, 0xEEEE},
      {"short reply is refused", with_crc({0x01, 0x03, 0x02, 0x00, 0x09}), 1, 3, 0xEEEE, 0xEEEE},
      {"exception reply", with_crc({0x01, 0x83, 0x02}), 1, 4, 0xEEEE, 0xEEEE},
      {"bad CRC", {0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x00}, 1, 3, 0xEEEE, 0xEEEE},
      // A write's echo, CRC-valid: not register values.
      {"write echo", {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}, 1, 3, 0xEEEE, 0xEEEE},
      {"reply of a read with the other function code", with_crc({0x01, 0x04, 0x04, 0x00, 0x01, 0x00, 0x02}), 1, 3,
       0xEEEE, 0xEEEE},
      {"no reply", {}, 1, 3, 0xEEEE, 0xEEEE},
  };
  for (const ReadReplyCase &c : cases) {
    SCOPED_TRACE(c.what);
    master.mbstate = 0;
    master.CodeMBReadCmd = 3;
    MBRegsArea[10] = MBRegsArea[11] = 0xEEEE;
    ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
    ASSERT_EQ(peer->take(8, 1000).size(), 8u);
    if (!c.reply.empty()) peer->send(c.reply);
    EXPECT_EQ(q.RefreshRead(1, 10, 2), c.result);
    EXPECT_EQ(master.mbstate, 0);
    EXPECT_EQ(master.CodeMBReadCmd, c.fc_after);
    EXPECT_EQ(MBRegsArea[10], c.word10);
    EXPECT_EQ(MBRegsArea[11], c.word11);
  }
}

struct WriteReplyCase {
  const char *what;
  Bytes stale;  // queued before the write: it answers nothing of it
  Bytes reply;  // sent once the far end has the request; empty: no reply
  std::uint16_t result;
};

// WriteReg(1, 1, 3): only the exact echo from unit 1 acknowledges it.
TEST_F(SerialRtu, WriteReplies) {
  const Bytes echo = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
  const WriteReplyCase cases[] = {
      {"echo", {}, echo, 2},
      {"echo from another unit", {}, with_crc({0x09, 0x06, 0x00, 0x01, 0x00, 0x03}), 0},
      {"echo of another value", {}, with_crc({0x01, 0x06, 0x00, 0x01, 0x12, 0x34}), 0},
      {"exception reply", {}, with_crc({0x01, 0x86, 0x02}), 1},
      {"bad CRC", {}, {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0C}, 0},
      // A read's reply still queued from an earlier poll is discarded.
      {"stale read reply, then the echo", with_crc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), echo, 2},
      {"stale exception, then the echo", with_crc({0x01, 0x83, 0x02}), echo, 2},
      {"stale echo and no reply", echo, {}, 0},
      {"no reply", {}, {}, 0},
  };
  for (const WriteReplyCase &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.stale.empty()) {
      peer->send(c.stale);
      ASSERT_TRUE(pair->wait_queued_at_a(c.stale.size(), 5000));
    }
    Bytes seen;
    std::thread far_end = answer_after(*peer, echo.size(), c.reply, &seen);
    EXPECT_EQ(q.WriteReg(1, 1, 3), c.result);
    far_end.join();
    EXPECT_EQ(seen, echo);
  }
}

}  // namespace
}  // namespace qvx::test
