// RTU frames over TCP against a scripted peer: the requests on the wire,
// replies delimited by their own fields (so an exception or a bad frame
// ends the call at once rather than at the time-out), the serial line's
// checks of unit and CRC, silence that fails the poll and lets the next
// send afresh, and input emptied before each request so that a late or
// broken reply cannot pass for the next one.
#include <functional>

#include "net_fixture.hpp"
#include "ways.hpp"

namespace qvx::test {
namespace {

constexpr std::uint16_t kStart = 100;
constexpr std::uint16_t kCount = 10;

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RtuOverTcp : public NetTest {
 protected:
  // Starts the peer with `script` (the proper answer by default) and connects.
  void start(Script script = {}) {
    peer_ = peer_for(kRtuOverTcp, Family::V4, std::move(script));
    ASSERT_TRUE(peer_);
    ASSERT_EQ(q.ConnectRtuOverTcp("127.0.0.1", peer_->port()), 1);
  }
  // A poll of `count` registers at `start` stores the table the request asked.
  void expect_poll_stores(std::uint16_t start, std::uint16_t count) {
    const std::size_t n = peer_->requests().size();
    ASSERT_EQ(poll(start, count), 2);
    const Request r = open_rtu_request(peer_->requests().at(n));
    std::vector<std::uint16_t> want;
    for (std::uint32_t a = start; a < std::uint32_t{start} + count; ++a)
      want.push_back(r.fc == 3 ? holding(a) : input_reg(a));
    expect_image(start, want);
  }
  std::unique_ptr<Peer> peer_;
};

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

// ---- replies to a read of 10 holding registers at 100 ---------------------------

struct Row {
  const char *name;
  std::function<Answer(const Bytes &request)> answer;  // to the first request
  std::uint16_t result;
  int min_ms, max_ms;  // how long the collecting call takes
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

Answer at_once(Bytes b) { return {{0, std::move(b)}}; }
Bytes proper(const Bytes &request) { return rtu_answer(request); }
Bytes from_unit(const Bytes &request, std::uint8_t unit) {
  return rtu_frame(unit, proper_pdu(open_rtu_request(request)));
}

const Row kRows[] = {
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
    {"exception_02", [](const Bytes &r) { return at_once(rtu_frame(1, exception_pdu(open_rtu_request(r), 2))); }, 1,
     0, 1000},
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

class RtuOverTcpReplies : public RtuOverTcp, public testing::WithParamInterface<Row> {};

TEST_P(RtuOverTcpReplies, EndAsTheyShouldAndTheNextPollWorks) {
  const Row row = GetParam();
  start([row](int index, const Bytes &r) { return index == 0 ? row.answer(r) : Answer{{0, proper(r)}}; });
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  ASSERT_TRUE(peer_->received(1));
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = q.RefreshRead(1, kStart, kCount); });
  EXPECT_EQ(r, row.result);
  EXPECT_GE(ms, row.min_ms);
  EXPECT_LT(ms, row.max_ms);
  if (r == 2) expect_image(kStart, holding_block(kStart, kCount));
  else expect_image_unchanged();
  EXPECT_EQ(master.mbstate, 0);  // the next call sends afresh
  EXPECT_NE(master.ConnectSocket, platform::kNoSocket);
  expect_poll_stores(200, 4);
  expect_poll_stores(kStart, kCount);
}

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

struct WriteRow {
  const char *name;
  std::function<Answer(const Bytes &request)> answer;
  std::uint16_t result;
};

void PrintTo(const WriteRow &r, std::ostream *os) { *os << r.name; }

const WriteRow kWriteRows[] = {
    {"acknowledged", [](const Bytes &r) { return at_once(proper(r)); }, 2},
    {"exception_02", [](const Bytes &r) { return at_once(rtu_frame(1, exception_pdu(open_rtu_request(r), 2))); }, 1},
    {"another_unit", [](const Bytes &r) { return at_once(from_unit(r, 9)); }, 0},
    {"silence", [](const Bytes &) { return Answer{}; }, 0},
};

class RtuOverTcpWrites : public RtuOverTcp, public testing::WithParamInterface<WriteRow> {};

TEST_P(RtuOverTcpWrites, GiveTheSerialLinesResults) {
  const WriteRow row = GetParam();
  start([row](int index, const Bytes &r) { return index == 0 ? row.answer(r) : Answer{{0, proper(r)}}; });
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = q.WriteReg(1, 7, 0xBEEF); }), 4000);
  EXPECT_EQ(r, row.result);
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 2) << "the next write";
  expect_image_unchanged();
}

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
