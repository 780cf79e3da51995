// Modbus over UDP against a scripted peer: MBAP frames with a transaction
// id of their own, one datagram each way, over IPv4 and IPv6; datagrams that
// are not one whole frame refused; a read's reply kept for it across a
// write. The reply rules themselves are in the integrity tests' table, with
// the other links.

#include "link_test.hpp"

namespace qvx::test {
namespace {

Bytes proper(const Bytes &request) { return mbap_answer(request); }
// The proper PDU with the request's envelope changed.
Bytes reenveloped(const Bytes &request, std::uint16_t tid, std::uint8_t unit, std::uint16_t protocol = 0) {
  return mbap_frame(tid, unit, proper_pdu(open_mbap_request(request)), protocol);
}

class Udp : public LinkTest {
 protected:
  Udp() : LinkTest(kUdp) {}
};

TEST_F(Udp, RequestsCarryTransactionIdsCountedFromOneOnEachConnect) {
  start();
  expect_poll_stores(kStart, kCount);
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  const std::uint16_t values[] = {1, 2, 3};
  EXPECT_EQ(q.WriteRegs(9, 20, 3, values), 2);
  ASSERT_EQ(q.ConnectUDP("127.0.0.1", peer_->port()), 1);
  EXPECT_EQ(poll(5, 1), 2);  // one register is asked for as two
  const std::vector<Bytes> want = {
      mbap_frame(1, 1, {3, 0, 100, 0, 10}),
      mbap_frame(2, 1, {6, 0, 7, 0xBE, 0xEF}),
      mbap_frame(3, 9, {16, 0, 20, 0, 3, 6, 0, 1, 0, 2, 0, 3}),
      mbap_frame(1, 1, {3, 0, 5, 0, 2}),
  };
  EXPECT_EQ(peer_->requests(), want);
}

TEST_F(Udp, WorksOverIpv6) {
  start({}, Family::V6);
  expect_poll_stores(kStart, kCount);
  EXPECT_EQ(q.WriteReg(1, 7, 1), 2);
}

// ---- answers to a read of 10 holding registers at 100 ---------------------------

const ReadRow kRows[] = {
    {"only_stale", [](const Bytes &r) { return at_once(reenveloped(r, 0x7777, 1)); }, 1, 1800, 4000},
    // Eight stale datagrams 300 ms apart cannot stretch the call's one wait.
    {"shorter_than_a_frame", [](const Bytes &r) { return at_once(Bytes(r.begin(), r.begin() + 7)); }, 1, 0, 1000},
    {"length_one_too_many",
     [](const Bytes &r) {
       Bytes b = proper(r);
       ++b[5];
       return at_once(b);
     },
     1, 0, 1000},
    {"two_frames_in_one_datagram", [](const Bytes &r) { return at_once(cat(proper(r), proper(r))); }, 1, 0, 1000},
    {"empty_datagram", [](const Bytes &) { return at_once({}); }, 1, 0, 1000},
};

class UdpReplies : public Udp, public testing::WithParamInterface<ReadRow> {};

TEST_P(UdpReplies, EndAsTheyShouldAndTheNextPollWorks) { check_read_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, UdpReplies, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- late replies, interleaved requests, a peer that is not there ------------------

TEST_F(Udp, AWriteBetweenTheTwoCallsOfAReadLeavesTheReadItsReply) {
  start();
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  ASSERT_TRUE(peer_->settled(1));
  EXPECT_EQ(q.WriteReg(1, 7, 5), 2);
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = q.RefreshRead(1, kStart, kCount); }), 500);  // the read's reply was kept for it
  EXPECT_EQ(r, 2);
  expect_image(kStart, holding_block(kStart, kCount));
}

// ---- writes: the TCP link's results ----------------------------------------------

const WriteRow kWriteRows[] = {
    {"stale_then_acknowledged", [](const Bytes &r) { return Answer{{0, reenveloped(r, 0x7777, 1)}, {0, proper(r)}}; },
     2},
};

class UdpWrites : public Udp, public testing::WithParamInterface<WriteRow> {};

TEST_P(UdpWrites, GiveTheTcpLinksResults) { check_write_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, UdpWrites, testing::ValuesIn(kWriteRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvx::test
