// The -v trace: the line format the tools share, and the simulator's lines
// against the exact bytes a raw client sent and received.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_line.hpp"
#include "raw_peer.hpp"
#include "traced_sim.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;
using qvx::tools::FrameStamp;

// Collects the line in memory by way of a stdio stream. buf and len are valid only once the stream
// has been flushed or closed, so fclose must come before the copy, and the buffer is the caller's
// to free.
std::string line_of(const FrameStamp &t, std::uint8_t dir, const Bytes &b, const char *note = nullptr) {
  char *buf = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  qvx::tools::write_frame_line(f, t, dir, b.data(), b.size(), note);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

TEST(FrameLine, Format) {
  // Small values in every field show the zero padding, two digits for hour, minute and second and
  // three for the millisecond.
  const FrameStamp t{9, 5, 3, 7};
  EXPECT_EQ(line_of(t, qvx::tools::kFrameSent, {0x01, 0x03, 0xAB}), "09:05:03.007 TX [01][03][AB]\n");
  EXPECT_EQ(line_of(t, qvx::tools::kFrameReceived, {0x00, 0xFF}, "(bad CRC)"), "09:05:03.007 RX <00><FF>  (bad CRC)\n");
  // A frame without bytes still gets its direction, and the space after it stays.
  EXPECT_EQ(line_of({23, 59, 59, 999}, qvx::tools::kFrameSent, {}), "23:59:59.999 TX \n");
  // Long frames go out in pieces; the line stays whole.
  for (std::size_t n : {63, 64, 65, 260}) {
    Bytes b(n);
    std::string want = "00:00:00.000 RX ";
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = static_cast<std::uint8_t>(i);
      char piece[5];
      // The index runs up to 259, past what a byte holds, so it is masked just as the cast above
      // wraps it: byte 256 is shown as 00 again.
      std::snprintf(piece, sizeof piece, "<%02X>", static_cast<unsigned>(i & 0xFF));
      want += piece;
    }
    EXPECT_EQ(line_of({}, qvx::tools::kFrameReceived, b), want + "\n") << n << " bytes";
  }
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + 123ms);
  EXPECT_EQ(qvx::tools::frame_stamp(at).millisecond, 123);
}

TEST(SimTrace, EachRequestAndReplyOnALineOfItsOwn) {
  TracedSim sim({"--tcp", "0"});
  ASSERT_NE(sim.port(), 0);
  Fd c = tcp_connect(sim.port());
  ASSERT_TRUE(c);
  const Bytes req = mbap(0x0A0B, 1, pdu_u16(3, 1000, 1));
  ASSERT_TRUE(send_all(c.get(), req));
  const Bytes rsp = recv_n(c.get(), 11);
  ASSERT_EQ(rsp.size(), 11u);
  // Lines are taken in the order they were printed, so the request's line has to come before the
  // one for its reply.
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
  // An exception reply the simulator builds itself is traced the same way.
  const Bytes bad = mbap(2, 1, {0x2B, 0x0E, 9, 0});
  ASSERT_TRUE(send_all(c.get(), bad));
  // 9 is not a valid read code for function 0x2B, so the reply is exception 3 with the function's
  // top bit set, 0xAB.
  EXPECT_EQ(hex(recv_n(c.get(), 9)), hex(mbap(2, 1, {0xAB, 3})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(bad));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(mbap(2, 1, {0xAB, 3})));
}

TEST(SimTrace, FramesItIgnoresAreShownWithTheReason) {
  TracedSim sim({"--rtutcp", "0"});
  ASSERT_NE(sim.port(), 0);
  Fd c = tcp_connect(sim.port());
  ASSERT_TRUE(c);
  const Bytes foreign = rtu(9, pdu_u16(3, 0, 1));
  Bytes broken = rtu(1, pdu_u16(3, 0, 1));
  // Flips one bit of the CRC and leaves the rest of the frame valid, so the checksum is the sole
  // reason to drop it.
  broken.back() ^= 1;
  ASSERT_TRUE(send_all(c.get(), foreign));
  // Waiting for this line before sending more keeps the two frames apart. RTU has no length or
  // start mark, so bytes sent back to back could be taken as one frame.
  EXPECT_EQ(traced(sim.next(), "RX"), hex(foreign) + "  (another unit)");
  ASSERT_TRUE(send_all(c.get(), broken));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(broken) + "  (bad CRC)");
  std::this_thread::sleep_for(100ms);  // the line goes quiet after a bad frame
  const Bytes req = rtu(1, pdu_u16(4, 0, 1));
  ASSERT_TRUE(send_all(c.get(), req));
  // 7 bytes: unit, function, byte count, two of data and two of CRC.
  const Bytes rsp = recv_n(c.get(), 7);
  EXPECT_EQ(hex(rsp), hex(rtu(1, {4, 2, 0xFF, 0xFF})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
}

TEST(SimTrace, AMutedClientsRequestsAreShownAndNotAnswered) {
  TracedSim sim({"--tcp", "0", "--mute-every", "2"});
  ASSERT_NE(sim.port(), 0);
  // The order of connecting matters, as with --mute-every 2 it is the second client that is muted.
  Fd first = tcp_connect(sim.port());
  Fd second = tcp_connect(sim.port());
  ASSERT_TRUE(first && second);
  const Bytes req = mbap(7, 1, pdu_u16(6, 3000, 0x1234));
  ASSERT_TRUE(send_all(second.get(), req));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req) + "  (muted)");
  // Silence can be shown only by waiting, so this spends the full 200 ms when the test passes.
  EXPECT_TRUE(recv_n(second.get(), 1, 200ms).empty());
  // Not carried out either: the first client reads the register unchanged.
  ASSERT_TRUE(send_all(first.get(), mbap(8, 1, pdu_u16(3, 3000, 1))));
  EXPECT_EQ(hex(recv_n(first.get(), 11)), hex(holding_reply(8, 3000, 1)));
}

TEST(SimTrace, AsciiFramesAsTheirCharactersWithWhyOneWasDropped) {
  TracedSim sim({"--asciitcp", "0", "--gap-limit", "200"});
  ASSERT_NE(sim.port(), 0);
  Fd c = tcp_connect(sim.port());
  ASSERT_TRUE(c);
  // Input register 2 holds 0xFFFF - 2 = 0xFFFD, which the reply below spells out.
  const Bytes req = ascii(1, pdu_u16(4, 2, 1));
  ASSERT_TRUE(send_all(c.get(), req));
  const Bytes rsp = ascii(1, {4, 2, 0xFF, 0xFD});
  EXPECT_EQ(hex(recv_n(c.get(), rsp.size())), hex(rsp));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
  // Half a frame, then a silence past --gap-limit.
  const Bytes half(req.begin(), req.begin() + 6);
  ASSERT_TRUE(send_all(c.get(), half));
  // This line appears once the gap has run out, so reading it also makes sure that the half frame
  // is gone before the stray characters are sent.
  EXPECT_EQ(traced(sim.next(), "RX"), hex(half) + "  (character gap past 200 ms)");
  const Bytes stray{'!', '\r', '\n'};
  ASSERT_TRUE(send_all(c.get(), stray));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(stray) + "  (no ':' before it)");
}

TEST(SimTrace, UdpDatagrams) {
  TracedSim sim({"--udp", "0"});
  ASSERT_NE(sim.port(), 0);
  Fd u = udp_socket();
  const Bytes req = mbap(5, 1, pdu_u16(1, 0, 3));
  ASSERT_TRUE(send_to(u.get(), sim.port(), req));
  const Bytes rsp = recv_datagram(u.get());
  // Coils 0 to 2 are asked for, and of these just coil 0 starts on, which gives 0b001.
  EXPECT_EQ(hex(rsp), hex(mbap(5, 1, {1, 1, 0b001})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
}

}  // namespace
}  // namespace qvx::test
