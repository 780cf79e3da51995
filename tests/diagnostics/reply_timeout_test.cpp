// SetReplyTimeout: 0 keeps each link's own limits (two seconds for a reply
// on TCP, TLS, RTU over TCP and UDP, N + 100 ms for an N-byte RTU reply on a line); a value replaces them, so a
// slow device can be waited for and a dead one given up on sooner. On RTU a
// reply still ends 100 ms after its last byte. Connects leave the setting.
// Lower bounds show which limit ended a call; upper bounds are generous.
#include "core/master_state.hpp"
#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::Reason;

struct Case {
  const char *name;
  Link link;
  bool write;          // WriteReg(1, 7, 0xBEEF) instead of the collecting call of a read of 10 at 100
  std::uint16_t ms;    // the reply time-out set
  int late_ms;         // the device answers this late
  std::uint16_t result;
  std::int64_t min_ms, max_ms;  // what the call took
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    // TCP: the collecting call (or a write's receive, after its 100 ms pause).
    {"tcp_default_gives_up_after_two_seconds", Link::Tcp, false, 0, 2600, 1, 1900, 2500},
    {"tcp_small_gives_up_sooner", Link::Tcp, false, 300, 1200, 1, 250, 1000},
    {"tcp_large_waits_for_a_slow_device", Link::Tcp, false, 4000, 2600, 2, 2400, 3900},
    {"tcp_write_small", Link::Tcp, true, 300, 1200, 1, 350, 1100},
    {"tcp_write_large", Link::Tcp, true, 4000, 2600, 2, 2400, 3900},
    // RTU: a read of 10 registers expects 25 bytes, so 125 ms by default.
    {"rtu_default_gives_up_after_n_plus_100", Link::Rtu, false, 0, 600, 1, 100, 500},
    {"rtu_small_gives_up_sooner", Link::Rtu, false, 40, 600, 1, 30, 110},
    {"rtu_large_waits_for_a_slow_device", Link::Rtu, false, 1500, 600, 2, 500, 1400},
    // A write's receive ends 100 ms after the acknowledgement, or after
    // 1124 ms by default when none comes.
    {"rtu_write_default", Link::Rtu, true, 0, 1400, 0, 1050, 1390},
    {"rtu_write_large", Link::Rtu, true, 2500, 1400, 2, 1450, 2400},
    // RTU over TCP and UDP wait as TCP does.
    {"rtutcp_default_gives_up_after_two_seconds", Link::RtuOverTcp, false, 0, 2600, 1, 1900, 2500},
    {"rtutcp_small_gives_up_sooner", Link::RtuOverTcp, false, 300, 1200, 1, 250, 1000},
    {"rtutcp_large_waits_for_a_slow_device", Link::RtuOverTcp, false, 4000, 2600, 2, 2400, 3900},
    {"rtutcp_write_small", Link::RtuOverTcp, true, 300, 1200, 0, 350, 1100},
    {"udp_default_gives_up_after_two_seconds", Link::Udp, false, 0, 2600, 1, 1900, 2500},
    {"udp_small_gives_up_sooner", Link::Udp, false, 300, 1200, 1, 250, 1000},
    {"udp_large_waits_for_a_slow_device", Link::Udp, false, 4000, 2600, 2, 2400, 3900},
    {"udp_write_large", Link::Udp, true, 4000, 2600, 2, 2400, 3900},
};

class ReplyTimeout : public LinkRig, public testing::WithParamInterface<Case> {};

TEST_P(ReplyTimeout, ReplacesTheLinksLimitOnlyWhenSet) {
  const Case &c = GetParam();
  start(c.link, [ms = c.late_ms](int index, const Request &r) { return index == 0 ? late(r, ms) : answer(r); });
  q.SetReplyTimeout(c.ms);
  if (!c.write) {
    ASSERT_EQ(q.RefreshRead(1, 100, 10), 0);
    ASSERT_TRUE(eventually([&] { return device().request_count() > 0; }, 5000));
  }
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = c.write ? q.WriteReg(1, 7, 0xBEEF) : q.RefreshRead(1, 100, 10); });
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(r == c.result && c.result != 2 ? Reason::Timeout : Reason::Ok));
  EXPECT_GE(ms, c.min_ms);
  EXPECT_LE(ms, c.max_ms);
  if (r == 2 && !c.write) expect_image(100, holding_block(100, 10));
  // The late reply is no reply to anything that follows.
  device().hurry();
  EXPECT_EQ(read_until_stored(200, 4), 2);
  expect_image(200, holding_block(200, 4));
}

INSTANTIATE_TEST_SUITE_P(Links, ReplyTimeout, testing::ValuesIn(rows_and_tls(kCases)),
                         [](const auto &info) { return std::string(info.param.name); });

using ReplyTimeoutSetting = LinkRig;

// A reply that stops half-way ends 100 ms after its last byte, not at the
// longer limit.
TEST_F(ReplyTimeoutSetting, RtuReplyStillEndsAfterItsLastByte) {
  start(Link::Rtu, [](int index, const Request &r) {
    const Bytes b = proper_reply(r);
    return index == 0 ? Plan{{0, Bytes(b.begin(), b.begin() + 9)}} : answer(r);
  });
  q.SetReplyTimeout(3000);
  ASSERT_EQ(q.RefreshRead(1, 100, 10), 0);
  ASSERT_TRUE(eventually([&] { return device().answered() > 0; }, 5000));
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = q.RefreshRead(1, 100, 10); });
  EXPECT_EQ(r, 1);
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 1500);
}

TEST_F(ReplyTimeoutSetting, ConnectsLeaveIt) {
  start(Link::Tcp);
  EXPECT_EQ(master.ReplyTimeoutMs, 0);  // at load
  q.SetReplyTimeout(700);
  reconnect();
  EXPECT_EQ(master.ReplyTimeoutMs, 700);
  q.Disconnect();
  EXPECT_EQ(master.ReplyTimeoutMs, 700);
}

}  // namespace
}  // namespace qvx::test
