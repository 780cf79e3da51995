// Modbus ASCII on a line through the public class: the exact frame of every
// function code on the wire, its reply taken, and the frames the protocol
// does not allow refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/master_state.hpp"
#include "line/ascii_line.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;

// The far end of one request: takes `n` bytes into `seen`, waits `delay_ms`,
// sends `reply`.
std::thread answer(TtyPeer &peer, std::size_t n, Bytes reply, Bytes *seen, int delay_ms = 0) {
  // The peer is captured by reference and `seen` as a pointer, so both must outlive the thread.
  // The caller has to join it before reading `*seen`, or the write and the read would race.
  return std::thread([&peer, n, reply = std::move(reply), seen, delay_ms] {
    *seen = peer.take(n, 3000);
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (!reply.empty()) peer.send(reply);
  });
}

// Pins the helper rather than the library: the other tests build their expected frames with
// `ascii_frame`, so it is held here against a literal string.
TEST(AsciiFrame, TheProtocolsOwnExampleFrame) {
  // Unit 0x11 reads 3 holding registers from 0x006B: the LRC is
  // 0x100 - (0x11 + 0x03 + 0x6B + 0x03) = 0x7E.
  EXPECT_EQ(ascii_frame({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}), text(":1103006B00037E\r\n"));
}

// `request` and `reply` are bytes before framing; `ascii_frame` adds the colon, LRC and CR LF.
// `stored` is null for plain writes, whose replies bring no data.
struct FrameCase {
  const char *what;
  std::function<std::uint16_t(Q &)> send;     // the call that puts the request on the line
  std::function<std::uint16_t(Q &)> collect;  // the read's collecting call; null: `send` takes the reply
  Bytes request;                              // unit and PDU
  Bytes reply;                                // unit and PDU
  std::function<bool(Q &)> stored;            // what the reply left in the images
};

// Reads take two calls with the same arguments: the first sends and returns 0, the second collects
// the reply and returns 2. The other calls do both in one go, so the far end has to run on a
// thread of its own.
TEST_F(AsciiLine, EveryFunctionCodeFramedExactlyAndItsReplyTaken) {
  const std::uint16_t regs[] = {0x1234, 0xABCD};
  // Bits go lowest first from the start coil: for ten coils from 19, the byte 0x05 sets 19 and 21,
  // and 0x01 in the second byte sets 27.
  const std::uint8_t coils[] = {0x05, 0x01};
  // Static, so that lambdas without a capture can name these buffers; `regs` and `coils` are
  // locals and are captured by reference.
  static std::uint8_t id[16];
  static std::uint16_t id_len = 0;
  static char text_id[256];
  // Bit replies unpack lowest bit first: 0xCD is 1100 1101, so coil 19 is 1 and 20 is 0, and the
  // 0x01 after it makes 27 a 1 and 28 a 0. For inputs, 0x06 makes 196 a 0 and both 197 and 198 a
  // 1.
  const FrameCase cases[] = {
      {"3 read holding registers", [](Q &m) { return m.RefreshRead(0x11, 0x006B, 3); },
       [](Q &m) { return m.RefreshRead(0x11, 0x006B, 3); }, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03},
       {0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64},
       [](Q &m) { return m.GetReg(0x6B) == 0x022B && m.GetReg(0x6D) == 0x0064; }},
      {"4 read input registers",
       [](Q &m) {
         // Set in the sending call only, so the collecting call relies on it still holding. No row
         // puts it back; none of the later ones calls RefreshRead.
         m.SetReadCmd(4);
         return m.RefreshRead(1, 8, 2);
       },
       [](Q &m) { return m.RefreshRead(1, 8, 2); }, {0x01, 0x04, 0x00, 0x08, 0x00, 0x02},
       {0x01, 0x04, 0x04, 0x00, 0x0A, 0xFF, 0xFE}, [](Q &m) { return m.GetReg(8) == 10 && m.GetReg(9) == 0xFFFE; }},
      {"1 read coils", [](Q &m) { return m.RefreshCoils(1, 19, 10); }, [](Q &m) { return m.RefreshCoils(1, 19, 10); },
       {0x01, 0x01, 0x00, 0x13, 0x00, 0x0A}, {0x01, 0x01, 0x02, 0xCD, 0x01},
       [](Q &m) { return m.GetCoil(19) == 1 && m.GetCoil(20) == 0 && m.GetCoil(27) == 1 && m.GetCoil(28) == 0; }},
      {"2 read discrete inputs", [](Q &m) { return m.RefreshInputs(1, 196, 3); },
       [](Q &m) { return m.RefreshInputs(1, 196, 3); }, {0x01, 0x02, 0x00, 0xC4, 0x00, 0x03}, {0x01, 0x02, 0x01, 0x06},
       [](Q &m) { return m.GetInput(196) == 0 && m.GetInput(197) == 1 && m.GetInput(198) == 1; }},
      {"5 write single coil", [](Q &m) { return m.WriteCoil(1, 0xAC, 1); }, nullptr,
       {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00}, {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00}, nullptr},
      {"6 write single register", [](Q &m) { return m.WriteReg(0xF7, 1, 3); }, nullptr,
       {0xF7, 0x06, 0x00, 0x01, 0x00, 0x03}, {0xF7, 0x06, 0x00, 0x01, 0x00, 0x03}, nullptr},
      {"15 write multiple coils", [&](Q &m) { return m.WriteCoils(1, 19, 10, coils); }, nullptr,
       {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0x05, 0x01}, {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A}, nullptr},
      {"16 write multiple registers", [&](Q &m) { return m.WriteRegs(1, 1, 2, regs); }, nullptr,
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD}, {0x01, 0x10, 0x00, 0x01, 0x00, 0x02},
       nullptr},
      {"17 report server id", [](Q &m) { return m.ReportServerId(1, id, sizeof id, &id_len); }, nullptr, {0x01, 0x11},
       {0x01, 0x11, 0x03, 0x2A, 0xFF, 0x51},
       [](Q &) { return id_len == 3 && id[0] == 0x2A && id[1] == 0xFF && id[2] == 0x51; }},
      {"22 mask write register", [](Q &m) { return m.WriteMaskRegDevice(1, 4, 0x00F2, 0x0025); }, nullptr,
       {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, nullptr},
      {"23 read/write multiple registers", [&](Q &m) { return m.ReadWriteRegs(1, 3, 2, 14, 2, regs); }, nullptr,
       {0x01, 0x17, 0x00, 0x03, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD},
       {0x01, 0x17, 0x04, 0x00, 0xFE, 0x0A, 0xCD}, [](Q &m) { return m.GetReg(3) == 0x00FE && m.GetReg(4) == 0x0ACD; }},
      {"43/14 read device identification", [](Q &m) { return m.ReadDeviceId(1, text_id, sizeof text_id); }, nullptr,
       {0x01, 0x2B, 0x0E, 0x03, 0x00},
       {0x01, 0x2B, 0x0E, 0x03, 0x83, 0x00, 0x00, 0x01, 0x00, 0x03, 'A', 'c', 'm'},
       [](Q &) { return std::string(text_id) == "VendorName=Acm\n"; }},
  };
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes frame = ascii_frame(c.request);
    Bytes seen;
    // Started before `send`, because a call that takes its own reply waits for the far end. Taking
    // exactly `frame.size()` bytes holds the reply back until the whole request is in.
    std::thread far_end = answer(*peer, frame.size(), ascii_frame(c.reply), &seen);
    if (c.collect) {
      EXPECT_EQ(c.send(q), 0);
      far_end.join();
      EXPECT_EQ(c.collect(q), 2);
    } else {
      EXPECT_EQ(c.send(q), 2);
      far_end.join();
    }
    EXPECT_EQ(std::string(seen.begin(), seen.end()), std::string(frame.begin(), frame.end()));
    EXPECT_EQ(q.LastReason(), 0);
    if (c.stored) {
      EXPECT_TRUE(c.stored(q));
    }
    // `answer` stops at the expected length, so surplus characters would not show in `seen`; they
    // turn up here.
    EXPECT_TRUE(peer->take_all(20).empty()) << "bytes beyond the frame";
  }
}

// The largest write the library frames: 127 registers, 527 characters.
TEST_F(AsciiLine, TheLargestWriteGoesOutWhole) {
  std::uint16_t values[127];
  // Function 16 from register 0: the count is 127 and the byte count 2 * 127 = 254, which still
  // fits its single byte.
  Bytes request{0x01, 0x10, 0x00, 0x00, 0x00, 127, 254};
  for (std::uint16_t i = 0; i < 127; ++i) {
    values[i] = static_cast<std::uint16_t>(0x0101 * i);
    request.push_back(static_cast<std::uint8_t>(values[i] >> 8));
    request.push_back(static_cast<std::uint8_t>(values[i]));
  }
  const Bytes frame = ascii_frame(request);
  // 7 header bytes, 254 data bytes and the LRC are 262 bytes, or 524 hex digits; the colon, CR and
  // LF make 527.
  ASSERT_EQ(frame.size(), 527u);
  Bytes seen;
  std::thread far_end = answer(*peer, frame.size(), ascii_frame({0x01, 0x10, 0x00, 0x00, 0x00, 127}), &seen);
  q.SetQuickWrites(true);
  EXPECT_EQ(q.WriteRegs(1, 0, 127, values), 2);
  far_end.join();
  EXPECT_EQ(seen, frame);
}

struct BadReply {
  const char *what;
  Bytes reply;       // sent for a read of registers 10 and 11 from unit 1
  std::uint16_t result;
  QuorvexNET::Reason reason;
};

// Each case is a full exchange: send the read, take the request off the line, send the reply,
// collect. The first row is the good frame, which shows that the others fail for their own change
// and not for the setup.
TEST_F(AsciiLine, RepliesTheProtocolDoesNotAllowAreRefused) {
  using R = QuorvexNET::Reason;
  // The seven bytes sum to 0x17, so the LRC is 0x100 - 0x17 = 0xE9. Character 0 is the colon and
  // byte n, counted from 0, has its digits at 2n + 1 and 2n + 2; the edits below rely on that
  // layout.
  const Bytes good = ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});  // ":01030400070008EA\r\n"
  auto with = [&](std::size_t at, char c) {
    Bytes b = good;
    b[at] = static_cast<std::uint8_t>(c);
    return b;
  };
  // The good frame's one letter is the E of its LRC. Lowered, it still stands for the right value,
  // so only the case of the letter can get the frame refused.
  auto lower = [](Bytes b) {
    for (auto &c : b) c = static_cast<std::uint8_t>(c >= 'A' && c <= 'F' ? c + 32 : c);
    return b;
  };
  Bytes odd = good;
  odd.erase(odd.begin() + 3);  // one digit short
  Bytes no_colon = good;
  no_colon[0] = ';';
  Bytes no_crlf(good.begin(), good.end() - 2);
  Bytes lone_lf = good;
  lone_lf.erase(lone_lf.end() - 2);
  // The wrong unit, the wrong byte count and the exception go through `ascii_frame`, so their LRC
  // is right and the content alone decides. Two registers need a byte count of 4, where that reply
  // says 2. 0x83 is function 3 with the top bit set, the mark of an exception.
  const BadReply cases[] = {
      {"the frame as the protocol has it", good, 2, R::Ok},
      {"a bad LRC", with(good.size() - 3, good[good.size() - 3] == 'A' ? 'B' : 'A'), 1, R::BadFrame},
      {"an odd number of hex digits", odd, 1, R::BadFrame},
      {"no ':' first", no_colon, 1, R::BadFrame},
      // The protocol names the characters 0-9 and A-F: lowercase is none of them.
      {"lowercase hex", lower(good), 1, R::BadFrame},
      {"no CR LF at the end", no_crlf, 1, R::BadFrame},
      {"an LF without its CR", lone_lf, 1, R::BadFrame},
      {"a character that is no hex digit", with(5, 'G'), 1, R::BadFrame},
      {"another unit", ascii_frame({0x02, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}), 1, R::BadFrame},
      {"a byte count that is not the registers'", ascii_frame({0x01, 0x03, 0x02, 0x00, 0x07}), 1, R::BadFrame},
      {"an exception", ascii_frame({0x01, 0x83, 0x02}), 1, R::Exception},
  };
  for (const BadReply &c : cases) {
    SCOPED_TRACE(c.what);
    // A marker no reply carries: if it is still there after a refused reply, nothing was stored.
    q.SetReg(10, 0xEEEE);
    ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
    // A read request is 17 characters: the colon, 14 digits for six bytes and the LRC, and CR LF.
    // The tests below use that number directly.
    ASSERT_EQ(peer->take(ascii_frame({0x01, 0x03, 0x00, 0x0A, 0x00, 0x02}).size(), 2000).size(), 17u);
    peer->send(c.reply);
    EXPECT_EQ(q.RefreshRead(1, 10, 2), c.result);
    EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(c.reason));
    EXPECT_EQ(q.GetReg(10), c.result == 2 ? 7 : 0xEEEE);
    if (c.reason == R::Exception) {
      EXPECT_EQ(q.LastException(), 2);
    }
    // Switching tables is for exceptions 01 and 02 alone; keep holding registers.
    q.SetReadCmd(3);
    peer->take_all(20);
  }
}

TEST_F(AsciiLine, CharactersAfterTheLfAreNoPartOfTheFrameAndGoBeforeTheNextRequest) {
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  peer->take(17, 2000);
  Bytes reply = ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
  // The junk has a colon and a line end of its own, so a master that kept it would meet a false
  // frame ahead of the second reply.
  const Bytes junk = text(":0103\r\nXY");
  reply.insert(reply.end(), junk.begin(), junk.end());
  peer->send(reply);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(11), 8);
  // The next read is answered afresh and the leftovers are gone.
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(peer->take(17, 2000), ascii_frame({0x01, 0x03, 0x00, 0x0A, 0x00, 0x02}));
  peer->send(ascii_frame({0x01, 0x03, 0x04, 0x00, 0x09, 0x00, 0x0A}));
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), 9);
}

// The protocol lets a frame's characters come up to 1 s apart, where RTU's
// frame ends after a pause of 100 ms.
TEST_F(AsciiLine, TheCharacterLimitIsOneSecond) {
  // Well above the gaps tried here, so that only the pause between characters can end the read.
  q.SetReplyTimeout(4000);
  const Bytes reply = ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
  const Bytes head(reply.begin(), reply.begin() + 7), tail(reply.begin() + 7, reply.end());
  struct Gap {
    int ms;
    std::uint16_t result;
  };
  // 400 ms is past RTU's 100 ms but within 1 s, so the frame is accepted; 1300 ms is past both.
  for (const Gap g : {Gap{400, 2}, Gap{1300, 1}}) {
    SCOPED_TRACE(g.ms);
    ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
    peer->take(17, 2000);
    peer->send(head);
    std::thread rest([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(g.ms));
      peer->send(tail);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.RefreshRead(1, 10, 2), g.result);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Joined before the iteration ends: the thread uses `g` by reference, and destroying an
    // unjoined std::thread terminates the program.
    rest.join();
    if (g.result == 1) {
      EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::BadFrame));
      EXPECT_LT(took, std::chrono::milliseconds(1300));  // the gap ended it, not the 4 s limit
    }
    peer->take_all(50);
  }
}

TEST_F(AsciiLine, AnAdaptersEchoIsSkippedAndLearned) {
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  const Bytes request = peer->take(17, 2000);
  Bytes echoed = request;
  const Bytes reply = ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08});
  echoed.insert(echoed.end(), reply.begin(), reply.end());
  // The request's own 17 characters come back first, then the reply in the same run. The master
  // has to drop the one and still take the other.
  peer->send(echoed);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), 7);
  EXPECT_EQ(q.GetLineEcho(), 1);
}

// A reply after its limit is no reply to the next request.
TEST_F(AsciiLine, ALateReplyIsNotTakenForTheNextOne) {
  q.SetReplyTimeout(100);
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  peer->take(17, 2000);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    peer->send(ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}));
  });
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 1);
  // The late reply has to be sent before the next request goes out, or the test would not put it
  // in that request's way.
  late.join();
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(peer->take(17, 2000), ascii_frame({0x01, 0x03, 0x00, 0x0A, 0x00, 0x02}));
  peer->send(ascii_frame({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), 1);
}

// A Modbus read reply does not name its start address. The one for registers 10 and 11 has the
// unit, function and byte count that a read of 20 and 21 expects, so left on the line it could
// pass as the answer and put 7 in register 20.
TEST_F(AsciiLine, AReadGivenUpTakesItsReplyOffTheLine) {
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  peer->take(17, 2000);
  peer->send(ascii_frame({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}));
  EXPECT_EQ(q.RefreshRead(1, 20, 2), 1);  // another block: the read is given up
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
  ASSERT_EQ(q.RefreshRead(1, 20, 2), 0);
  EXPECT_EQ(peer->take(17, 2000), ascii_frame({0x01, 0x03, 0x00, 0x14, 0x00, 0x02}));
  peer->send(ascii_frame({0x01, 0x03, 0x04, 0x00, 0x03, 0x00, 0x04}));
  EXPECT_EQ(q.RefreshRead(1, 20, 2), 2);
  EXPECT_EQ(q.GetReg(20), 3);
}

}  // namespace
}  // namespace qvx::test
