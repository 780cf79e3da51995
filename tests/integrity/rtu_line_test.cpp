// Modbus RTU on a pty pair: what is queued on the line before a request goes
// out (noise, the rest of a cut reply, a late reply) is discarded, also
// across a new connect, so one misbehaving frame never misaligns the reads
// that follow; and an RS-485 adapter's copy of each request is skipped, on
// the line and behind a converter on a TCP stream.
#include "integrity/link_fixture.hpp"

#include <chrono>

namespace qvx::test {
namespace {

using RtuLine = LinkRig;

const Bytes kNoise = {0x00, 0xFF, 0x55};

TEST_F(RtuLine, NoiseOnTheIdleLineIsDiscardedBeforeTheNextRequest) {
  start(Link::Rtu);
  expect_poll_stores(0, 10);
  rtu_->inject(kNoise);
  ASSERT_TRUE(pair_->wait_queued_at_a(kNoise.size(), 5000));
  for (const std::uint16_t start : {100, 120, 140}) {
    SCOPED_TRACE(testing::Message() << "poll at " << start);
    expect_poll_stores(start, 10);
  }
}

TEST_F(RtuLine, BytesQueuedBeforeAConnectAreDiscarded) {
  start(Link::Rtu);
  q.Disconnect();
  rtu_->inject(kNoise);  // the line's input queue keeps them while the port is closed
  ASSERT_TRUE(pair_->wait_queued_at_a(kNoise.size(), 5000));
  reconnect();
  expect_poll_stores(100, 10);
  expect_poll_stores(120, 10);
}

// The reply stops after five bytes; the rest comes after the read gave up.
TEST_F(RtuLine, RestOfACutReplyIsDiscarded) {
  start(Link::Rtu, [](int index, const Request &r) {
    if (index != 0) return answer(r);
    const Bytes b = proper_reply(r);
    return Plan{{0, Bytes(b.begin(), b.begin() + 5)}, {400, Bytes(b.begin() + 5, b.end())}};
  });
  ASSERT_EQ(q.RefreshRead(1, 100, 10), 0);
  ASSERT_TRUE(pair_->wait_queued_at_a(5, 5000));
  EXPECT_EQ(q.RefreshRead(1, 100, 10), 1);
  expect_image_unchanged();
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  ASSERT_TRUE(pair_->wait_queued_at_a(20, 5000));
  expect_poll_stores(100, 10);
  expect_poll_stores(200, 10);
}

// The reply comes after the collecting call gave up; the next requests still
// ask for holding registers and get them.
TEST_F(RtuLine, LateReplyDoesNotStopTheReadCycle) {
  start(Link::Rtu, [](int index, const Request &r) { return index == 0 ? late(r, 600) : answer(r); });
  ASSERT_EQ(q.RefreshRead(1, 100, 10), 0);
  EXPECT_EQ(q.RefreshRead(1, 100, 10), 1);
  expect_image_unchanged();
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  ASSERT_TRUE(pair_->wait_queued_at_a(25, 5000));
  for (const std::uint16_t start : {100, 200, 300}) {
    SCOPED_TRACE(testing::Message() << "poll at " << start);
    expect_poll_stores(start, 10, 3);
  }
}

// ---- an adapter that echoes every request ----------------------------------

class EchoingAdapter : public LinkRig {
 protected:
  void start_echoing(Script s = {}) {
    start(Link::Rtu, std::move(s));
    rtu_->echo_requests(true);
  }
};

TEST_F(EchoingAdapter, PromptRepliesAfterTheEchoAreTaken) {
  start_echoing();
  EXPECT_EQ(poll(100, 10), 2);
  expect_image(100, holding_block(100, 10));
  EXPECT_EQ(poll(7, 1), 2);  // one register, asked for as two
  expect_image(7, holding_block(7, 2));
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 2);
  expect_image_unchanged();
}

// Only the echo comes back in time: it is no reply, and the late reply that
// follows is discarded before the next request.
TEST_F(EchoingAdapter, EchoOfAReadWithALateReplyStoresNothing) {
  start_echoing([](int index, const Request &r) { return index == 0 ? late(r, 600) : answer(r); });
  ASSERT_EQ(q.RefreshRead(1, 100, 1), 0);
  ASSERT_TRUE(pair_->wait_queued_at_a(8, 5000));  // the echo
  EXPECT_EQ(q.RefreshRead(1, 100, 1), 1) << "the echo was taken for registers";
  expect_image_unchanged();
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  ASSERT_TRUE(pair_->wait_queued_at_a(9, 5000));  // the late reply
  expect_poll_stores(100, 1);
  expect_poll_stores(200, 10);
}

TEST_F(EchoingAdapter, EchoOfAWriteWithoutAReplyIsNoAcknowledgement) {
  start_echoing([](int index, const Request &r) { return index == 0 ? nothing() : answer(r); });
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 0) << "the echo was taken for the acknowledgement";
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 2);
  expect_image_unchanged();
  expect_poll_stores(100, 10);
}

TEST_F(EchoingAdapter, ExceptionAfterTheEchoIsTheDevicesRefusal) {
  start_echoing([](int index, const Request &r) { return index == 0 ? Plan{{0, exception_of(r, 2)}} : answer(r); });
  EXPECT_EQ(poll(100, 10), 1);
  expect_image_unchanged();
  expect_poll_stores(100, 10, 4);  // refused holding registers: input registers next
}

// The writes whose acknowledgement is the request's own bytes: behind an
// echoing adapter a refusal must not pass for the acknowledgement, and a
// lone copy (no echo on this line) still is one.
struct CopyAcked {
  const char *name;
  std::function<std::uint16_t(AnyMaster &)> write;
};

void PrintTo(const CopyAcked &w, std::ostream *os) { *os << w.name; }

class EchoOfACopyAckedWrite : public EchoingAdapter, public testing::WithParamInterface<std::tuple<Link, CopyAcked>> {};

TEST_P(EchoOfACopyAckedWrite, RefusalBehindTheEchoIsNoAcknowledgement) {
  const auto &[link, w] = GetParam();
  start(link, [](int index, const Request &r) { return index == 0 ? Plan{{0, exception_of(r, 2)}} : Plan{{0, r.raw}}; });
  if (link == Link::Rtu) rtu_->echo_requests(true);
  else device().echo_requests(true);
  EXPECT_EQ(w.write(q), 1) << "the echo was taken for the acknowledgement";
  EXPECT_EQ(q.LastException(), 2);
  EXPECT_EQ(w.write(q), 2);
  expect_image_unchanged();
}

TEST_P(EchoOfACopyAckedWrite, LoneCopyIsTheAcknowledgement) {
  const auto &[link, w] = GetParam();
  start(link, [](int, const Request &r) { return Plan{{0, r.raw}}; });
  EXPECT_EQ(w.write(q), 2);
  EXPECT_EQ(w.write(q), 2);
}

// A quick write does not wait to see whether a frame follows the copy: on
// a line that wait is the 100 ms pause, three of them at least 300 ms.
TEST_P(EchoOfACopyAckedWrite, QuickWriteTakesALoneCopyAtOnce) {
  const auto &[link, w] = GetParam();
  start(link, [](int, const Request &r) { return Plan{{0, r.raw}}; });
  q.SetQuickWrites(true);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.write(q), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, EchoOfACopyAckedWrite,
    testing::Combine(testing::Values(Link::Rtu, Link::RtuOverTcp),
                     testing::Values(CopyAcked{"coil", [](AnyMaster &m) { return m.WriteCoil(1, 7, 1); }},
                                     CopyAcked{"register", [](AnyMaster &m) { return m.WriteReg(1, 7, 0xBEEF); }},
                                     CopyAcked{"mask", [](AnyMaster &m) {
                                                 return m.WriteMaskRegDevice(1, 4, 0x00F2, 0x0025);
                                               }})),
    [](const auto &info) {
      return std::string(std::get<0>(info.param) == Link::Rtu ? "line_" : "stream_") + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace qvx::test

namespace qvx::test {
namespace {

// A converter that passes the RS-485 adapter's copy of each request back on
// the TCP stream: skipped there as on a line, for reads and writes of
// either function code.
TEST_F(EchoingAdapter, EchoIsSkippedOnRtuOverTcp) {
  start(Link::RtuOverTcp, [](int index, const Request &r) {
    if (index == 3) return nothing();
    return index == 4 ? Plan{{0, exception_of(r, 2)}} : answer(r);
  });
  device().echo_requests(true);
  q.SetReplyTimeout(300);  // for the write that gets only its echo
  EXPECT_EQ(poll(100, 10), 2);
  expect_image(100, holding_block(100, 10));
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 2);
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 0) << "the echo was taken for the acknowledgement";
  EXPECT_EQ(poll(100, 10), 1);  // exception 02 behind the echo
  EXPECT_EQ(q.LastException(), 2);
  expect_image_unchanged();
  expect_poll_stores(100, 10, 4);
}

}  // namespace
}  // namespace qvx::test
