// Quick writes: off, a write keeps its pacing (TCP, TLS, RTU over TCP and UDP
// pause 100 ms before they look for the acknowledgement, RTU reads on until
// the line has been quiet for 100 ms); on, it ends as soon as the
// acknowledgement is whole, and its limits stay as they were. The checks of the acknowledgement itself run
// paced and quick in reply_checks_test.cpp. Lower bounds show which rule
// ended a call; a quick write is judged by the fastest of a few tries.
#include <algorithm>
#include <vector>

#include "core/master_state.hpp"
#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::Reason;

constexpr std::uint16_t kTwo[] = {1, 2};

std::uint16_t write(AnyMaster &q, bool multi) {
  return multi ? q.WriteRegs(1, 7, 2, kTwo) : q.WriteReg(1, 7, 0xBEEF);
}

struct Pacing {
  Link link;
  bool multi;
};

void PrintTo(const Pacing &p, std::ostream *os) { *os << link_name(p.link) << (p.multi ? " fc16" : " fc6"); }

class QuickWrites : public LinkRig, public testing::WithParamInterface<Pacing> {};

TEST_P(QuickWrites, EndWithTheAcknowledgementOnlyWhenOn) {
  const Pacing p = GetParam();
  start(p.link);
  std::uint16_t r = 9;
  EXPECT_GE(took_ms([&] { r = write(q, p.multi); }), 95) << "paced";
  EXPECT_EQ(r, 2);
  q.SetQuickWrites(true);
  std::int64_t fastest = 1000000;
  for (int i = 0; i < 3; ++i) {
    fastest = std::min(fastest, took_ms([&] { r = write(q, p.multi); }));
    EXPECT_EQ(r, 2);
  }
  EXPECT_LT(fastest, 60) << "quick";
  q.SetQuickWrites(false);
  EXPECT_GE(took_ms([&] { r = write(q, p.multi); }), 95) << "paced again";
  EXPECT_EQ(r, 2);
  for (const Request &req : device().requests()) EXPECT_EQ(req.fc, p.multi ? 16 : 6);
  expect_image_unchanged();
  expect_poll_stores(100, 10);
}

std::vector<Pacing> pacings() {
  std::vector<Pacing> out;
  for (const Link l : and_tls({Link::Tcp, Link::Rtu, Link::RtuOverTcp, Link::Udp}))
    for (const bool multi : {false, true}) out.push_back({l, multi});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Links, QuickWrites, testing::ValuesIn(pacings()),
                         [](const auto &info) {
                           return std::string(link_name(info.param.link)) + (info.param.multi ? "_fc16" : "_fc6");
                         });

using QuickWriteLimits = LinkRig;

TEST_F(QuickWriteLimits, OffAtLoadAndLeftAloneByConnects) {
  EXPECT_FALSE(master.QuickWrites);
  start(Link::Tcp);
  EXPECT_FALSE(master.QuickWrites);
  q.SetQuickWrites(true);
  reconnect();
  EXPECT_TRUE(master.QuickWrites);
  q.Disconnect();
  EXPECT_TRUE(master.QuickWrites);
}

class QuickWriteOnLink : public LinkRig, public testing::WithParamInterface<Link> {};

// Unanswered, a quick write waits as long as a paced one: two seconds (or
// the reply time-out) on TCP and TLS, 1124 ms on RTU.
TEST_P(QuickWriteOnLink, AnUnansweredWriteWaitsItsWholeLimit) {
  const bool tcp = GetParam() != Link::Rtu;
  start(GetParam(), [](int index, const Request &r) { return index == 0 ? nothing() : answer(r); });
  q.SetQuickWrites(true);
  q.SetReplyTimeout(tcp ? 300 : 0);
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = q.WriteReg(1, 7, 0xBEEF); });
  EXPECT_EQ(r, tcp ? 1 : 0);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(Reason::Timeout));
  EXPECT_GE(ms, tcp ? 250 : 1050);
  EXPECT_LE(ms, tcp ? 1000 : 1900);
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
}

// An acknowledgement that came after its write gave up acknowledges nothing
// else: the next write, which the device refuses, is refused.
TEST_P(QuickWriteOnLink, ALateAcknowledgementIsNotTheNextWrites) {
  start(GetParam(), [](int index, const Request &r) {
    if (index == 0) return late(r, 500);
    if (index == 1) return Plan{{0, exception_of(r, 2)}};
    return answer(r);
  });
  q.SetQuickWrites(true);
  q.SetReplyTimeout(300);
  EXPECT_NE(q.WriteReg(1, 7, 0xBEEF), 2);
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  if (GetParam() == Link::Rtu) {
    ASSERT_TRUE(pair_->wait_queued_at_a(8, 5000));  // the late acknowledgement, still on the line
  }
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 1);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(Reason::Exception));
  EXPECT_EQ(q.LastException(), 2);
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  expect_image_unchanged();
  expect_poll_stores(100, 10);
}

INSTANTIATE_TEST_SUITE_P(Links, QuickWriteOnLink, testing::ValuesIn(and_tls({Link::Tcp, Link::Rtu})),
                         [](const auto &info) { return std::string(link_name(info.param)); });

// Behind an adapter that copies the request back, a quick multiple-register
// write skips the copy and takes the acknowledgement after it; what follows
// the acknowledgement is thrown away before the next request.
TEST_F(QuickWriteLimits, RtuSkipsAnAdaptersCopyAndWhatFollows) {
  start(Link::Rtu, [](int index, const Request &r) {
    if (index == 0) return Plan{{0, proper_reply(r)}, {30, Bytes{0x01, 0x03, 0x55}}};
    return answer(r);
  });
  rtu_->echo_requests(true);
  q.SetQuickWrites(true);
  EXPECT_EQ(q.WriteRegs(1, 7, 2, kTwo), 2);
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  ASSERT_TRUE(pair_->wait_queued_at_a(3, 5000));  // what followed, on the line before the next request
  EXPECT_EQ(q.WriteRegs(1, 7, 2, kTwo), 2);
  expect_image_unchanged();
  expect_poll_stores(100, 10);
}

}  // namespace
}  // namespace qvx::test
