// RTU frames over TCP against a scripted peer: the requests on the wire, a
// reply in pieces, noise ahead of it, a late reply emptied away before the
// next request, and a peer that closes. The reply rules themselves are in
// the integrity tests' table, with the other links.
#include "link_test.hpp"

namespace qvx::test {
namespace {

class RtuOverTcp : public LinkTest {
 protected:
  RtuOverTcp() : LinkTest(kRtuOverTcp) {}
};

Bytes proper(const Bytes &request) { return rtu_answer(request); }

TEST_F(RtuOverTcp, RequestsAreRtuFramesAndRepliesAreStored) {
  start();
  expect_poll_stores(kStart, kCount);
  EXPECT_EQ(poll(5, 1, 7), 2);  // unit 7; one register is asked for as two
  EXPECT_EQ(q.GetReg(5), holding(5));
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  const std::uint16_t values[] = {1, 2, 3};
  EXPECT_EQ(q.WriteRegs(1, 20, 3, values), 2);
  const std::vector<Bytes> want = {
      rtu_frame(1, {3, 0, 100, 0, 10}),
      rtu_frame(7, {3, 0, 5, 0, 2}),
      rtu_frame(1, {6, 0, 7, 0xBE, 0xEF}),
      rtu_frame(1, {16, 0, 20, 0, 3, 6, 0, 1, 0, 2, 0, 3}),
  };
  EXPECT_EQ(peer_->requests(), want);
}

// ---- answers to a read of 10 holding registers at 100 ---------------------------

const ReadRow kRows[] = {
    {"in_three_pieces",
     [](const Bytes &r) {
       const Bytes b = proper(r);
       return Answer{{0, Bytes(b.begin(), b.begin() + 2)},
                     {40, Bytes(b.begin() + 2, b.begin() + 9)},
                     {40, Bytes(b.begin() + 9, b.end())}};
     },
     2, 60, 1500},
    {"noise_before_the_reply", [](const Bytes &r) { return at_once(cat({0xFF, 0xFF, 0xFF}, proper(r))); }, 1, 0, 1000},
};

class RtuOverTcpReplies : public RtuOverTcp, public testing::WithParamInterface<ReadRow> {};

TEST_P(RtuOverTcpReplies, EndAsTheyShouldAndTheNextPollWorks) { check_read_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, RtuOverTcpReplies, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- late replies and interleaved requests ---------------------------------------

TEST_F(RtuOverTcp, AReplyThatComesAfterItsTimeOutIsDiscardedBeforeTheNextRequest) {
  start([](int index, const Bytes &r) { return Answer{{index == 0 ? 2600 : 0, proper(r)}}; });
  EXPECT_EQ(poll(kStart, kCount), 1);
  ASSERT_TRUE(peer_->settled(1));  // the late reply has gone out
  ::usleep(100000);                // and arrived
  // Ten registers at 300: the late reply would fit them exactly.
  expect_poll_stores(300, kCount);
}

// ---- the connection ------------------------------------------------------------

TEST_F(RtuOverTcp, APeerThatClosesDropsTheLink) {
  start([](int, const Bytes &) { return Answer{{0, {}}}; });  // closes on the first request
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(selected_link_kind(), LinkKind::RtuOverTcp);  // the link stays selected, unconnected
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
  EXPECT_EQ(q.WriteReg(1, 7, 1), 0);
  expect_image_unchanged();
}

}  // namespace
}  // namespace qvx::test
