// The counters an operator looks at: requests sent, replies accepted,
// time-outs, bad frames, exception replies and stale replies dropped, since
// the last connect; the C function gives the same.
#include <cstring>

#include "integrity/link_fixture.hpp"
#include "quorvex/quorvex.h"

namespace qvx::test {
namespace {

struct Counts {
  std::uint32_t requests, replies, timeouts, bad_frames, exceptions, stale;
  bool operator==(const Counts &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Counts &c) {
  return os << "{requests " << c.requests << ", replies " << c.replies << ", timeouts " << c.timeouts
            << ", bad frames " << c.bad_frames << ", exceptions " << c.exceptions << ", stale " << c.stale << "}";
}

Counts counts(AnyMaster &q) {
  QuorvexCounters c{}, from_c{};
  q.GetCounters(&c);
  qvx_GetCounters(&from_c);
  EXPECT_EQ(std::memcmp(&c, &from_c, sizeof c), 0);
  return {c.Requests, c.Replies, c.Timeouts, c.BadFrames, c.Exceptions, c.Stale};
}

using CountersTest = LinkRig;
class StreamCounters : public LinkRig, public testing::WithParamInterface<Link> {};

TEST_P(StreamCounters, CountEachOutcomeSinceTheConnect) {
  start(GetParam(), [](int index, const Request &r) {
    switch (index) {
      case 1: return Plan{{0, exception_of(r, 6)}};
      case 2: return Plan{{0, wrap_as(r, read_pdu(3, holding_block(0, 2)), r.unit, r.other_tid())}, {0, proper_reply(r)}};
      case 3: return nothing();
      case 4: return Plan{{0, wrap(r, read_pdu(3, holding_block(0, 1)))}};
      default: return answer(r);
    }
  });
  q.SetReplyTimeout(300);
  EXPECT_EQ(counts(q), (Counts{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(poll(0, 2), 2);
  EXPECT_EQ(poll(0, 2), 1);  // busy
  EXPECT_EQ(poll(0, 2), 2);  // a stale reply first
  EXPECT_EQ(q.WriteReg(1, 0, 5), 1);  // silence
  EXPECT_EQ(poll(0, 2), 1);  // one register of two
  EXPECT_EQ(q.WriteReg(1, 0, 5), 2);
  EXPECT_EQ(counts(q), (Counts{6, 3, 1, 1, 1, 1}));

  q.ResetCounters();
  EXPECT_EQ(counts(q), (Counts{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(poll(0, 2), 2);
  EXPECT_EQ(counts(q), (Counts{1, 1, 0, 0, 0, 0}));
  q.GetCounters(nullptr);  // nothing to fill: nothing happens
  reconnect();
  EXPECT_EQ(counts(q), (Counts{0, 0, 0, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Links, StreamCounters, testing::ValuesIn(and_tls({Link::Tcp})),
                         [](const auto &info) { return std::string(link_name(info.param)); });

// An RTU read that a silent device never answers, and one whose reply is
// taken after the adapter's echo: the echo is no request of ours.
TEST_F(CountersTest, RtuCountsTheLineNotTheEcho) {
  start(Link::Rtu, [](int index, const Request &r) { return index == 0 ? nothing() : answer(r); });
  EXPECT_EQ(poll(0, 2), 1);
  rtu_->echo_requests(true);
  EXPECT_EQ(poll(0, 2), 2);
  EXPECT_EQ(q.WriteReg(1, 0, 5), 2);
  EXPECT_EQ(counts(q), (Counts{3, 2, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace qvx::test
