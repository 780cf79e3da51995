// The protocol oracle against frames worked out by hand from the protocol
// (CRC-16/MODBUS, MBAP), so that the tests and fuzzers judging the library
// by it stand on known ground.
#include <gtest/gtest.h>

#include "support/reply_oracle.hpp"

namespace qvx::test::oracle {
namespace {

// The expected frames are literal bytes, so request() is compared with fixed values and not with
// another helper's output. RTU frames end in the CRC, low byte first. In the MBAP header the
// length counts the unit id and everything after it: 6 for a read, and 0x0B for two registers
// written (unit 1, function 1, start 2, count 2, byte count 1, data 4).
TEST(Oracle, RequestsAreTheProtocolsFrames) {
  // Register values are given as bytes, high byte first: v3 is the single value 3, v2 the values
  // 10 and 258. A count of 1 must give function code 6, a count of 2 function code 16.
  const Bytes v3 = {0x00, 0x03};
  const Bytes v2 = {0x00, 0x0A, 0x01, 0x02};
  struct Case {
    Asked a;
    Bytes frame;
  } cases[] = {
      {read(Link::Rtu, 1, 3, 0, 2), {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}},
      {read(Link::Rtu, 1, 3, 100, 1), {0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x85, 0xD4}},  // widened
      {read(Link::Tcp, 1, 3, 0, 10, 0x1234), {0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 0x0A}},
      {write(Link::Rtu, 1, 1, 1, v3), {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
      {write(Link::Rtu, 1, 1, 2, v2), {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x92, 0x30}},
      {write(Link::Tcp, 1, 1, 2, v2, 7), {0, 7, 0, 0, 0, 0x0B, 1, 0x10, 0, 1, 0, 2, 4, 0, 0x0A, 1, 2}},
  };
  for (const Case &c : cases) EXPECT_EQ(request(c.a), c.frame);
}

TEST(Oracle, Verdicts) {
  const Asked rtu_read = read(Link::Rtu, 1, 3, 10, 2);
  const Asked tcp_read = read(Link::Tcp, 1, 3, 10, 2, 0x0102);
  const Bytes v = {0xBE, 0xEF};
  // A function code 6 acknowledgement repeats the request byte for byte, so the same copy that is
  // rejected as an echo for rtu_read must be accepted here.
  const Asked rtu_write = write(Link::Rtu, 1, 7, 1, v);
  const Bytes rtu_ok = envelope(Link::Rtu, 0, 1, Bytes{3, 4, 0x12, 0x34, 0xAB, 0xCD});
  // Transaction 0x0102 matches tcp_read, and length 7 is the unit, the function code, the byte
  // count and four data bytes.
  const Bytes tcp_ok = {1, 2, 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34, 0xAB, 0xCD};
  struct Case {
    const char *what;
    Verdict want;
    Judged got;
  } cases[] = {
      {"rtu reply", Verdict::Accept, judge_rtu(rtu_read, rtu_ok)},
      {"rtu reply behind the adapter's echo", Verdict::Accept,
       judge_rtu(rtu_read, [&] { Bytes b = request(rtu_read); b.insert(b.end(), rtu_ok.begin(), rtu_ok.end()); return b; }())},
      {"rtu echo alone", Verdict::Reject, judge_rtu(rtu_read, request(rtu_read))},
      {"rtu reply of unit 2", Verdict::Reject, judge_rtu(rtu_read, envelope(Link::Rtu, 0, 2, Bytes{3, 4, 0, 1, 0, 2}))},
      {"rtu one register of two", Verdict::Reject, judge_rtu(rtu_read, envelope(Link::Rtu, 0, 1, Bytes{3, 2, 0, 1}))},
      {"rtu exception 02", Verdict::Exception, judge_rtu(rtu_read, Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1})},
      {"rtu bad crc", Verdict::Reject, judge_rtu(rtu_read, Bytes{0x01, 0x83, 0x02, 0xC0, 0xF2})},
      {"rtu fc 6 echo is its acknowledgement", Verdict::Accept, judge_rtu(rtu_write, request(rtu_write))},
      {"rtu fc 6 echo of another value", Verdict::Reject, judge_rtu(rtu_write, envelope(Link::Rtu, 0, 1, Bytes{6, 0, 7, 0xBE, 0xEE}))},
      {"tcp reply", Verdict::Accept, judge_tcp_frame(tcp_read, tcp_ok)},
      {"tcp another transaction", Verdict::Stale, judge_tcp_frame(tcp_read, Bytes{1, 3, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2})},
      {"tcp protocol id 1", Verdict::Reject, judge_tcp_frame(tcp_read, Bytes{1, 2, 0, 1, 0, 7, 1, 3, 4, 0, 1, 0, 2})},
      {"tcp exception", Verdict::Exception, judge_tcp_frame(tcp_read, Bytes{1, 2, 0, 0, 0, 3, 1, 0x83, 6})},
      {"tcp exception too long", Verdict::Reject, judge_tcp_frame(tcp_read, Bytes{1, 2, 0, 0, 0, 4, 1, 0x83, 6, 0})},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got.verdict, c.want) << c.what << ": " << c.got.why;

  const Judged ok = judge_rtu(rtu_read, rtu_ok);
  // regs counts bytes, not registers: two registers give four entries, the first being the high
  // byte of 0x1234.
  EXPECT_EQ(ok.regs.size(), 4u);
  EXPECT_EQ(ok.regs[0], 0x12);
  EXPECT_EQ(judge_tcp_frame(tcp_read, Bytes{1, 2, 0, 0, 0, 3, 1, 0x83, 6}).code, 6);
}

TEST(Oracle, TcpCallDropsStaleFramesAndStopsAtTheFirstOther) {
  const Asked a = read(Link::Tcp, 1, 3, 10, 2, 5);
  const Bytes stale = {0, 4, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2};
  const Bytes mine = {0, 5, 0, 0, 0, 7, 1, 3, 4, 0, 3, 0, 4};
  // The stream is stale, stale, mine, stale, each frame 13 bytes long. Judging must end at byte
  // 39, right after mine, so the last stale frame is neither counted nor consumed.
  Bytes got = stale;
  got.insert(got.end(), stale.begin(), stale.end());
  got.insert(got.end(), mine.begin(), mine.end());
  got.insert(got.end(), stale.begin(), stale.end());
  const TcpCall c = judge_tcp_call(a, got);
  EXPECT_TRUE(c.decided);
  EXPECT_EQ(c.stale, 2u);
  EXPECT_EQ(c.end, 3 * stale.size());
  EXPECT_EQ(c.judged.verdict, Verdict::Accept);
  // Thirty bytes hold both stale frames (26) and only four bytes of mine, too few to decide on.
  EXPECT_FALSE(judge_tcp_call(a, Bytes(got.begin(), got.begin() + 30)).decided);
}

TEST(Oracle, OnlyARefusalSwitchesTheTable) {
  const Asked a = read(Link::Tcp, 1, 3, 0, 2);
  // Codes 1 and 2 move the next read from function code 3 to 4; codes 3 to 11 leave it at 3.
  for (std::uint8_t code = 1; code < 12; ++code)
    EXPECT_EQ(next_read_fc(a, {Verdict::Exception, code}), code <= 2 ? 4 : 3) << int{code};
  EXPECT_EQ(next_read_fc(a, {Verdict::Reject}), 3);
  // The switch works both ways: a refused read of input registers goes back to holding registers.
  EXPECT_EQ(next_read_fc(read(Link::Rtu, 1, 4, 0, 2), {Verdict::Exception, 1}), 3);
}

}  // namespace
}  // namespace qvx::test::oracle
