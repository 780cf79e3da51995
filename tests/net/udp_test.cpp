// Modbus over UDP against a scripted peer: MBAP frames with a transaction
// id of their own, one datagram each way; stale datagrams dropped within
// the call's one wait; a datagram that is not one whole frame refused; a
// lost datagram a time-out that fails the poll, after which the next one
// works.
#include <sys/socket.h>

#include <cerrno>
#include "link_test.hpp"

namespace qvx::test {
namespace {

Bytes proper(const Bytes &request) { return mbap_answer(request); }
// The proper PDU with the request's envelope changed.
Bytes reenveloped(const Bytes &request, std::uint16_t tid, std::uint8_t unit, std::uint16_t protocol = 0) {
  return mbap_frame(tid, unit, proper_pdu(open_mbap_request(request)), protocol);
}
std::uint16_t tid_of(const Bytes &request) { return open_mbap_request(request).tid; }
Bytes exception_02(const Bytes &request) {
  return mbap_frame(tid_of(request), 1, exception_pdu(open_mbap_request(request), 2));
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
    {"proper", [](const Bytes &r) { return at_once(proper(r)); }, 2, 0, 1000},
    {"stale_datagrams_first",
     [](const Bytes &r) {
       const std::uint16_t t = tid_of(r);
       return Answer{{0, reenveloped(r, static_cast<std::uint16_t>(t - 1), 1)},
                     {30, reenveloped(r, static_cast<std::uint16_t>(t + 7), 1)},
                     {30, proper(r)}};
     },
     2, 40, 1500},
    {"lost", [](const Bytes &) { return Answer{}; }, 1, 1800, 4000},
    {"only_stale", [](const Bytes &r) { return at_once(reenveloped(r, 0x7777, 1)); }, 1, 1800, 4000},
    // Eight stale datagrams 300 ms apart cannot stretch the call's one wait.
    {"stale_past_the_limit",
     [](const Bytes &r) {
       Answer a;
       for (int i = 0; i < 8; ++i) a.push_back({300, reenveloped(r, static_cast<std::uint16_t>(0x7000 + i), 1)});
       return a;
     },
     1, 1800, 3000},
    {"exception_02", [](const Bytes &r) { return at_once(exception_02(r)); }, 1, 0, 1000},
    {"another_unit", [](const Bytes &r) { return at_once(reenveloped(r, tid_of(r), 2)); }, 1, 0, 1000},
    {"protocol_id_not_zero", [](const Bytes &r) { return at_once(reenveloped(r, tid_of(r), 1, 0xBEEF)); }, 1, 0, 1000},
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

TEST_F(Udp, AReplyThatComesAfterItsTimeOutIsDroppedAsStale) {
  start([](int index, const Bytes &r) { return Answer{{index == 0 ? 2600 : 0, proper(r)}}; });
  EXPECT_EQ(poll(kStart, kCount), 1);
  ASSERT_TRUE(peer_->settled(1));  // the late reply is queued before the next request goes
  ::usleep(50000);
  expect_poll_stores(300, kCount);  // ten registers, as the late reply has
}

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

TEST_F(Udp, APortWithNobodyOnItFailsEachPollAtOnce) {
  const std::uint16_t port = unused_port(Family::V4, SOCK_DGRAM);
  ASSERT_NE(port, 0);
  ASSERT_EQ(q.ConnectUDP("127.0.0.1", port), 1);  // no handshake: nothing to refuse yet
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
    ::usleep(50000);  // the refusal of the request comes back
    std::uint16_t r = 9;
    EXPECT_LT(took_ms([&] { r = q.RefreshRead(1, kStart, kCount); }), 1000);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(master.LastError, ECONNREFUSED);
    EXPECT_NE(master.ConnectSocket, platform::kNoSocket);  // a datagram link stays
  }
  expect_image_unchanged();
}

// ---- writes: the TCP link's results ----------------------------------------------

const WriteRow kWriteRows[] = {
    {"acknowledged", [](const Bytes &r) { return at_once(proper(r)); }, 2},
    {"stale_then_acknowledged", [](const Bytes &r) { return Answer{{0, reenveloped(r, 0x7777, 1)}, {0, proper(r)}}; },
     2},
    {"exception_02", [](const Bytes &r) { return at_once(exception_02(r)); }, 1},
    {"another_unit", [](const Bytes &r) { return at_once(reenveloped(r, tid_of(r), 9)); }, 1},
    {"lost", [](const Bytes &) { return Answer{}; }, 1},
};

class UdpWrites : public Udp, public testing::WithParamInterface<WriteRow> {};

TEST_P(UdpWrites, GiveTheTcpLinksResults) { check_write_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, UdpWrites, testing::ValuesIn(kWriteRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvx::test
