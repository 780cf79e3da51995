// RTU frames over TCP against a scripted peer: the requests on the wire,
// replies delimited by their own fields (so an exception or a bad frame
// ends the call at once rather than at the time-out), the serial line's
// checks of unit and CRC, silence that fails the poll and lets the next
// send afresh, and input emptied before each request so that a late or
// broken reply cannot pass for the next one.
#include "link_test.hpp"

namespace qvx::test {
namespace {

class RtuOverTcp : public LinkTest {
 protected:
  RtuOverTcp() : LinkTest(kRtuOverTcp) {}
};

Bytes proper(const Bytes &request) { return rtu_answer(request); }
Bytes from_unit(const Bytes &request, std::uint8_t unit) {
  return rtu_frame(unit, proper_pdu(open_rtu_request(request)));
}
Bytes exception_02(const Bytes &request) { return rtu_frame(1, exception_pdu(open_rtu_request(request), 2)); }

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
    {"whole_at_once", [](const Bytes &r) { return at_once(proper(r)); }, 2, 0, 1000},
    {"in_three_pieces",
     [](const Bytes &r) {
       const Bytes b = proper(r);
       return Answer{{0, Bytes(b.begin(), b.begin() + 2)},
                     {40, Bytes(b.begin() + 2, b.begin() + 9)},
                     {40, Bytes(b.begin() + 9, b.end())}};
     },
     2, 60, 1500},
    // Delimited by its own five bytes: no wait for bytes that never come.
    {"exception_02", [](const Bytes &r) { return at_once(exception_02(r)); }, 1, 0, 1000},
    {"another_unit", [](const Bytes &r) { return at_once(from_unit(r, 2)); }, 1, 0, 1000},
    {"bad_crc",
     [](const Bytes &r) {
       Bytes b = proper(r);
       b.back() ^= 0x01;
       return at_once(b);
     },
     1, 0, 1000},
    // The function code gives no length to go by: the rest is emptied away.
    {"unknown_function_code", [](const Bytes &) { return at_once(rtu_frame(1, {0x41, 1, 2, 3, 4, 5})); }, 1, 0, 1000},
    {"noise_before_the_reply", [](const Bytes &r) { return at_once(cat({0xFF, 0xFF, 0xFF}, proper(r))); }, 1, 0, 1000},
    {"first_half_only",
     [](const Bytes &r) {
       const Bytes b = proper(r);
       return at_once(Bytes(b.begin(), b.begin() + 12));
     },
     1, 1800, 4000},
    {"silence", [](const Bytes &) { return Answer{}; }, 1, 1800, 4000},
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

TEST_F(RtuOverTcp, AReplyThatTricklesInEndsTheCallWithinItsLimit) {
  // 25 bytes, one every 150 ms: 3.6 s in all.
  start([](int index, const Bytes &r) {
    if (index > 0) return at_once(proper(r));
    Answer a;
    for (std::uint8_t b : proper(r)) a.push_back({150, {b}});
    return a;
  });
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = q.RefreshRead(1, kStart, kCount); });
  EXPECT_EQ(r, 1);
  EXPECT_GE(ms, 1800);
  EXPECT_LT(ms, 3000);
  expect_image_unchanged();
  ASSERT_TRUE(peer_->settled(1));  // the rest has come, and goes before the next request
  expect_poll_stores(kStart, kCount);
}

TEST_F(RtuOverTcp, AWriteBetweenTheTwoCallsOfAReadGetsItsOwnAcknowledgement) {
  start();
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  EXPECT_EQ(q.WriteReg(1, 7, 5), 2);
  // The read's reply went by: the read stores nothing rather than anything else.
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
  expect_image_unchanged();
  expect_poll_stores(kStart, kCount);
}

// ---- writes: the serial line's results -------------------------------------------

const WriteRow kWriteRows[] = {
    {"acknowledged", [](const Bytes &r) { return at_once(proper(r)); }, 2},
    {"exception_02", [](const Bytes &r) { return at_once(exception_02(r)); }, 1},
    {"another_unit", [](const Bytes &r) { return at_once(from_unit(r, 9)); }, 0},
    {"silence", [](const Bytes &) { return Answer{}; }, 0},
};

class RtuOverTcpWrites : public RtuOverTcp, public testing::WithParamInterface<WriteRow> {};

TEST_P(RtuOverTcpWrites, GiveTheSerialLinesResults) { check_write_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, RtuOverTcpWrites, testing::ValuesIn(kWriteRows),
                         [](const auto &info) { return std::string(info.param.name); });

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
