// The -v trace: the line format the tools share, and the simulator's lines
// against the exact bytes a raw client sent and received.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_line.hpp"
#include "raw_peer.hpp"
#include "support/child_process.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;
using qvx::tools::FrameStamp;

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
  const FrameStamp t{9, 5, 3, 7};
  EXPECT_EQ(line_of(t, qvx::tools::kFrameSent, {0x01, 0x03, 0xAB}), "09:05:03.007 TX [01][03][AB]\n");
  EXPECT_EQ(line_of(t, qvx::tools::kFrameReceived, {0x00, 0xFF}, "(bad CRC)"), "09:05:03.007 RX <00><FF>  (bad CRC)\n");
  EXPECT_EQ(line_of({23, 59, 59, 999}, qvx::tools::kFrameSent, {}), "23:59:59.999 TX \n");
  // Long frames go out in pieces; the line stays whole.
  for (std::size_t n : {63, 64, 65, 260}) {
    Bytes b(n);
    std::string want = "00:00:00.000 RX ";
    for (std::size_t i = 0; i < n; ++i) {
      b[i] = static_cast<std::uint8_t>(i);
      char piece[5];
      std::snprintf(piece, sizeof piece, "<%02X>", static_cast<unsigned>(i & 0xFF));
      want += piece;
    }
    EXPECT_EQ(line_of({}, qvx::tools::kFrameReceived, b), want + "\n") << n << " bytes";
  }
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + 123ms);
  EXPECT_EQ(qvx::tools::frame_stamp(at).millisecond, 123);
}

// The simulator with -v, its stdout read here line by line.
class TracedSim {
 public:
  explicit TracedSim(const char *link, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{QUORVEX_SIM_PATH, link, "0", "-v", "--seconds", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    child_ = ChildProcess::spawn(args, true);
    std::string ready;
    if (child_ && child_->read_line(ready, std::chrono::seconds(5)))
      port_ = static_cast<std::uint16_t>(std::strtol(ready.c_str() + ready.rfind(':') + 1, nullptr, 10));
  }
  std::uint16_t port() const { return port_; }
  std::string next() {
    std::string line;
    return child_->read_line(line, std::chrono::seconds(3)) ? line : "(no line)";
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// The bytes of a trace line in the given direction, or "(not a trace line)".
std::string traced(const std::string &line, const char *dir) {
  static const std::regex kLine(R"(^\d\d:[0-5]\d:[0-5]\d\.\d{3} (TX|RX) ((?:[\[<][0-9A-F]{2}[\]>])*)(  \(.*\))?$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine) || m[1] != dir) return "(not a trace line)";
  const bool sent = m[1] == "TX";
  Bytes b;
  const std::string body = m[2];
  for (std::size_t i = 0; i + 4 <= body.size(); i += 4) {
    if ((body[i] == '[') != sent) return "(brackets of the other direction)";
    b.push_back(static_cast<std::uint8_t>(std::stoul(body.substr(i + 1, 2), nullptr, 16)));
  }
  return hex(b) + std::string(m[3]);
}

TEST(SimTrace, EachRequestAndReplyOnALineOfItsOwn) {
  TracedSim sim("--tcp");
  ASSERT_NE(sim.port(), 0);
  Fd c = tcp_connect(sim.port());
  ASSERT_TRUE(c);
  const Bytes req = mbap(0x0A0B, 1, pdu_u16(3, 1000, 1));
  ASSERT_TRUE(send_all(c.get(), req));
  const Bytes rsp = recv_n(c.get(), 11);
  ASSERT_EQ(rsp.size(), 11u);
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
  // An exception reply the simulator builds itself is traced the same way.
  const Bytes bad = mbap(2, 1, {0x2B, 0x0E, 9, 0});
  ASSERT_TRUE(send_all(c.get(), bad));
  EXPECT_EQ(hex(recv_n(c.get(), 9)), hex(mbap(2, 1, {0xAB, 3})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(bad));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(mbap(2, 1, {0xAB, 3})));
}

TEST(SimTrace, FramesItIgnoresAreShownWithTheReason) {
  TracedSim sim("--rtutcp");
  ASSERT_NE(sim.port(), 0);
  Fd c = tcp_connect(sim.port());
  ASSERT_TRUE(c);
  const Bytes foreign = rtu(9, pdu_u16(3, 0, 1));
  Bytes broken = rtu(1, pdu_u16(3, 0, 1));
  broken.back() ^= 1;
  ASSERT_TRUE(send_all(c.get(), foreign));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(foreign) + "  (another unit)");
  ASSERT_TRUE(send_all(c.get(), broken));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(broken) + "  (bad CRC)");
  std::this_thread::sleep_for(100ms);  // the line goes quiet after a bad frame
  const Bytes req = rtu(1, pdu_u16(4, 0, 1));
  ASSERT_TRUE(send_all(c.get(), req));
  const Bytes rsp = recv_n(c.get(), 7);
  EXPECT_EQ(hex(rsp), hex(rtu(1, {4, 2, 0xFF, 0xFF})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
}

TEST(SimTrace, AMutedClientsRequestsAreShownAndNotAnswered) {
  TracedSim sim("--tcp", {"--mute-every", "2"});
  ASSERT_NE(sim.port(), 0);
  Fd first = tcp_connect(sim.port());
  Fd second = tcp_connect(sim.port());
  ASSERT_TRUE(first && second);
  const Bytes req = mbap(7, 1, pdu_u16(6, 3000, 0x1234));
  ASSERT_TRUE(send_all(second.get(), req));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req) + "  (muted)");
  EXPECT_TRUE(recv_n(second.get(), 1, 200ms).empty());
  // Not carried out either: the first client reads the register unchanged.
  ASSERT_TRUE(send_all(first.get(), mbap(8, 1, pdu_u16(3, 3000, 1))));
  EXPECT_EQ(hex(recv_n(first.get(), 11)), hex(holding_reply(8, 3000, 1)));
}

TEST(SimTrace, UdpDatagrams) {
  TracedSim sim("--udp");
  ASSERT_NE(sim.port(), 0);
  Fd u = udp_socket();
  const Bytes req = mbap(5, 1, pdu_u16(1, 0, 3));
  ASSERT_TRUE(send_to(u.get(), sim.port(), req));
  const Bytes rsp = recv_datagram(u.get());
  EXPECT_EQ(hex(rsp), hex(mbap(5, 1, {1, 1, 0b001})));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(req));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rsp));
}

}  // namespace
}  // namespace qvx::test
