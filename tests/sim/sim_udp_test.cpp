// Modbus over UDP (--udp): one MBAP frame per datagram, one reply datagram to
// its sender; and both network links on IPv6 loopback (--bind ::1).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "modbus_client.hpp"
#include "raw_peer.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;

// One fresh simulator per test with two sockets, which it sees as two senders because their ports
// differ.
class SimUdp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimProcess::udp();
    ASSERT_TRUE(sim_);
    a_ = udp_socket();
    b_ = udp_socket();
    ASSERT_TRUE(a_ && b_);
  }
  // Sends one request and waits for one datagram on the same socket. If none comes the result is
  // empty, which then fails the caller's comparison.
  Bytes ask(const Fd &s, const Bytes &req) {
    EXPECT_TRUE(send_to(s.get(), sim_->port(), req));
    return recv_datagram(s.get());
  }

  std::unique_ptr<SimProcess> sim_;
  Fd a_, b_;
};

TEST_F(SimUdp, EachRequestGetsOneReplyDatagram) {
  // The ids include both ends of the 16-bit range, since the reply must echo the id unchanged.
  for (std::uint16_t tid : {0, 1, 0x1234, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << "transaction " << tid);
    EXPECT_EQ(hex(ask(a_, mbap(tid, 1, pdu_u16(3, 500, 3)))), hex(holding_reply(tid, 500, 3)));
  }
  EXPECT_TRUE(recv_datagram(a_.get(), 100ms).empty()) << "a second datagram for one request";

  // One table for every sender; each reply goes back to whoever asked.
  EXPECT_EQ(hex(ask(a_, mbap(7, 1, pdu_u16(6, 501, 0xCAFE)))), hex(mbap(7, 1, pdu_u16(6, 501, 0xCAFE))));
  // Both requests are sent before either reply is read, and b is read first. A reply sent to the
  // latest or the wrong sender would turn up on the other socket.
  ASSERT_TRUE(send_to(a_.get(), sim_->port(), mbap(8, 1, pdu_u16(3, 500, 1))));
  ASSERT_TRUE(send_to(b_.get(), sim_->port(), mbap(9, 1, pdu_u16(3, 501, 1))));
  EXPECT_EQ(hex(recv_datagram(b_.get())), hex(mbap(9, 1, {3, 2, 0xCA, 0xFE})));
  EXPECT_EQ(hex(recv_datagram(a_.get())), hex(holding_reply(8, 500, 1)));

  // Eight discrete inputs packed lowest bit first: 0xAA means that 1, 3, 5 and 7 are on.
  EXPECT_EQ(hex(ask(b_, mbap(10, 1, pdu_u16(2, 0, 8)))), hex(mbap(10, 1, {2, 1, 0xAA})));
  // Read code 4 asks for a single identification object, here number 0. After the conformity byte
  // 0x82 the reply says that nothing more follows, then gives one object: id 0, length 7 and its
  // text.
  EXPECT_EQ(hex(ask(b_, mbap(11, 1, {0x2B, 0x0E, 4, 0}))),
            hex(mbap(11, 1, {0x2B, 0x0E, 4, 0x82, 0, 0, 1, 0, 7, 'Q', 'u', 'o', 'r', 'v', 'e', 'x'})));
  EXPECT_EQ(hex(ask(b_, mbap(12, 1, {17}))), hex(mbap(12, 1, report_server_id_reply())));
}

// Every N-th sender met, by address and port, hears nothing; the others are served.
TEST(SimUdpMute, TheNthSenderIsMutedWhateverItSends) {
  auto sim = SimProcess::udp({.extra = {"--mute-every", "2"}});
  ASSERT_TRUE(sim);
  // Senders are counted as they are first heard, so first must send before second for the muting
  // to fall on the latter.
  Fd first = udp_socket(), second = udp_socket();
  ASSERT_TRUE(first && second);
  const Bytes req = mbap(1, 1, pdu_u16(3, 33, 1));
  // The second round shows that both senders keep their treatment beyond their first datagram.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(send_to(first.get(), sim->port(), req));
    EXPECT_EQ(hex(recv_datagram(first.get())), hex(holding_reply(1, 33, 1)));
    ASSERT_TRUE(send_to(second.get(), sim->port(), req));
    EXPECT_TRUE(recv_datagram(second.get(), 200ms).empty()) << "round " << round;
  }
}

TEST_F(SimUdp, ADatagramThatIsNotOneFrameIsDropped) {
  const Bytes good = mbap(1, 1, pdu_u16(3, 10, 1));
  Bytes not_modbus = good;
  // Bytes 2 and 3 are the MBAP protocol id, which must be 0 for Modbus.
  not_modbus[3] = 1;
  Bytes says_longer = good;
  // Byte 5 is the low half of the length field. It goes from 6 to 7 while the datagram keeps its
  // 12 bytes, so the header promises one byte too many.
  says_longer[5] += 1;
  Bytes two = good;
  two.insert(two.end(), good.begin(), good.end());
  Bytes trailing = good;
  trailing.push_back(0);
  // The first entry ends inside the seven-byte header, the second lacks the last byte of the PDU.
  // The entry with two whole frames must be dropped as well, not answered for its first frame.
  const Bytes drops[] = {Bytes(good.begin(), good.begin() + 5), Bytes(good.begin(), good.end() - 1), says_longer,
                         two, trailing, not_modbus};
  // All of these carry transaction 1 and the good request after them carries 2, so a reply to one
  // of them would be received first and fail the comparison.
  for (const Bytes &d : drops) ASSERT_TRUE(send_to(a_.get(), sim_->port(), d));
  // The first reply is to the good frame sent after them all.
  EXPECT_EQ(hex(ask(a_, mbap(2, 1, pdu_u16(3, 11, 1)))), hex(holding_reply(2, 11, 1)));
  EXPECT_TRUE(recv_datagram(a_.get(), 100ms).empty());
}

// ::1 is not there when IPv6 is off in this machine's kernel.
bool has_ipv6_loopback() {
  Fd s(socket(AF_INET6, SOCK_DGRAM, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Port 0 lets the system choose a free port, so a failure here speaks about the address and not
  // about a port in use.
  return s && bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

TEST(SimIpv6, TcpAndUdpOnIpv6Loopback) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  SimOptions opt;
  opt.bind = "::1";
  auto tcp = SimProcess::tcp(opt);
  ASSERT_TRUE(tcp);
  Fd t = tcp_connect(tcp->port(), "::1");
  ASSERT_TRUE(t);
  ASSERT_TRUE(send_all(t.get(), mbap(3, 1, pdu_u16(3, 20, 2))));
  EXPECT_EQ(hex(recv_n(t.get(), 13)), hex(holding_reply(3, 20, 2)));
  EXPECT_FALSE(tcp_connect(tcp->port(), "127.0.0.1")) << "IPv6 only, not the IPv4 loopback too";

  // The same options serve for UDP, so this simulator is bound to ::1 too.
  auto udp = SimProcess::udp(opt);
  ASSERT_TRUE(udp);
  Fd u = udp_socket("::1");
  // The destination must be given as ::1 to match the socket's address family.
  ASSERT_TRUE(send_to(u.get(), udp->port(), mbap(4, 1, pdu_u16(3, 21, 1)), "::1"));
  EXPECT_EQ(hex(recv_datagram(u.get())), hex(holding_reply(4, 21, 1)));
}

}  // namespace
}  // namespace qvx::test
