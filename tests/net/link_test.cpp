/*
 * Runs one scripted exchange in the framing of way_ and checks how it ends. start sets up the peer
 * and connects, so it comes before the other steps. The row checks give request 0 the row's answer
 * and later requests the proper one, then make further calls to show that the link still works.
 */
#include "link_test.hpp"

namespace qvx::test {

void LinkTest::start(Script script, Family f) {
  peer_ = peer_for(way_, f, std::move(script));
  ASSERT_TRUE(peer_);
  ASSERT_EQ(connect(q, way_, loopback(f), peer_->port()), 1);
}

Request LinkTest::open(const Bytes &request) const {
  return way_.frames == Frames::Rtu ? open_rtu_request(request) : open_mbap_request(request);
}

Bytes LinkTest::proper_answer(const Bytes &request) const {
  return way_.frames == Frames::Rtu ? rtu_answer(request) : mbap_answer(request);
}

void LinkTest::expect_poll_stores(std::uint16_t start, std::uint16_t count) {
  // The peer numbers requests from 0, so the count before the poll is the index of the request the
  // poll sends.
  const std::size_t n = peer_->requests().size();
  ASSERT_EQ(poll(start, count), 2);
  const Request r = open(peer_->requests().at(n));
  std::vector<std::uint16_t> want;
  for (std::uint32_t a = start; a < std::uint32_t{start} + count; ++a)
    want.push_back(r.fc == 3 ? holding(a) : input_reg(a));
  expect_image(start, want);
}

void LinkTest::check_read_row(const ReadRow &row) {
  start([this, row](int index, const Bytes &r) { return index == 0 ? row.answer(r) : at_once(proper_answer(r)); });
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  // The request must have reached the peer before the clock starts, so that the row's limits
  // measure the collecting call and not the sending.
  ASSERT_TRUE(peer_->received(1));
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = q.RefreshRead(1, kStart, kCount); });
  EXPECT_EQ(r, row.result);
  EXPECT_GE(ms, row.min_ms);
  EXPECT_LT(ms, row.max_ms);
  if (r == 2) expect_image(kStart, holding_block(kStart, kCount));
  else expect_image_unchanged();
  EXPECT_EQ(master.mbstate, 0);  // never a stall: the next call sends afresh
  EXPECT_NE(master.ConnectSocket, platform::kNoSocket);
  expect_poll_stores(200, 4);
  expect_poll_stores(kStart, kCount);
}

void LinkTest::check_write_row(const WriteRow &row) {
  start([this, row](int index, const Bytes &r) { return index == 0 ? row.answer(r) : at_once(proper_answer(r)); });
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = q.WriteReg(1, 7, 0xBEEF); }), 4000);
  EXPECT_EQ(r, row.result);
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteRegs(1, 7, 2, two), 2) << "the next write";
  expect_image_unchanged();
}

}  // namespace qvx::test
