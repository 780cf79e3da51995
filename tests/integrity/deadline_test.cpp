// Modbus TCP, RTU over TCP, UDP and TLS: a collecting call and a write each wait
// at most about two seconds in all, however the bytes trickle in: a reply
// dribbled one byte every 1.9 s (on the streams), or stale replies every
// 1.5 s (where frames carry ids), cannot stretch a call. Bounds are generous
// (3.5 s); afterwards the link recovers, on the same connection or, where
// the library dropped it, after a new connect.
#include <functional>

#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

constexpr int kDribbleMs = 1900;
constexpr std::int64_t kCallLimitMs = 3500;

// Replies to other requests (other transaction ids, another kind of
// request) every 1.5 s, then the proper reply.
Plan stale_every_1500(const Request &r) {
  const std::uint16_t regs[] = {1, 2};
  const Bytes other = r.is_read() ? Bytes{6, 0, 1, 0, 3} : read_pdu(3, regs);
  Plan p;
  for (int i = 0; i < 4; ++i)
    p.push_back({i == 0 ? 0 : 1500, wrap_as(r, other, r.unit, static_cast<std::uint16_t>(r.other_tid() + i))});
  p.push_back({1500, proper_reply(r)});
  return p;
}

struct DeadlineCase {
  const char *name;
  std::function<std::uint16_t(AnyMaster &)> call;  // the write, or the collecting call of a read
  bool read;
  std::uint16_t start, count;
  bool stale;  // stale replies instead of a dribbled one
};

void PrintTo(const DeadlineCase &c, std::ostream *os) { *os << c.name; }

class Deadline : public LinkRig, public testing::WithParamInterface<std::tuple<Link, DeadlineCase>> {
 protected:
  // Afterwards the same kind of call succeeds: on the same connection, or on
  // a new one when the library closed it (a reply cut off mid-frame cannot be
  // realigned). The device hurries the rest of what it was sending.
  void expect_recovery() {
    const DeadlineCase &c = std::get<1>(GetParam());
    device().hurry();
    // The device has sent the rest and looks for the next request: a closed
    // connection shows at once then.
    EXPECT_TRUE(eventually([&] { return device().answered() > 0; }, 10000));
    if (tcp_ && eventually([&] { return tcp_->client_closes() > 0; }, 2000)) reconnect();
    if (c.read) {
      EXPECT_EQ(read_until_stored(c.start, c.count), 2);
      expect_image(c.start, holding_block(c.start, c.count));
    } else {
      EXPECT_EQ(c.call(q), 2);
    }
    expect_poll_stores(40, 10);
  }
};

TEST_P(Deadline, WholeCallEndsWithinItsLimit) {
  // Not a structured binding: clang 14 cannot capture one in the lambdas below.
  const Link link = std::get<0>(GetParam());
  const DeadlineCase &c = std::get<1>(GetParam());
  start(link, [stale = c.stale](int index, const Request &r) {
    if (index != 0) return answer(r);
    return stale ? stale_every_1500(r) : dribble(proper_reply(r), kDribbleMs);
  });
  if (c.read) {
    ASSERT_EQ(q.RefreshRead(1, c.start, c.count), 0);
  }
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = c.call(q); });
  EXPECT_LT(ms, kCallLimitMs);
  EXPECT_EQ(r, c.read ? 1 : oracle::write_result(link, {}));
  expect_image_unchanged();
  expect_recovery();
}

const std::uint16_t kTwo[] = {0x1111, 0x2222};

const DeadlineCase kCases[] = {
    {"read_2_dribbled", [](auto &q) { return q.RefreshRead(1, 100, 2); }, true, 100, 2, false},
    {"read_125_dribbled", [](auto &q) { return q.RefreshRead(1, 100, 125); }, true, 100, 125, false},
    {"write_1_dribbled", [](auto &q) { return q.WriteReg(1, 7, 0xBEEF); }, false, 0, 0, false},
    {"write_2_dribbled", [](auto &q) { return q.WriteRegs(1, 7, 2, kTwo); }, false, 0, 0, false},
    {"read_10_stale_every_1500", [](auto &q) { return q.RefreshRead(1, 100, 10); }, true, 100, 10, true},
    {"write_1_stale_every_1500", [](auto &q) { return q.WriteReg(1, 7, 0xBEEF); }, false, 0, 0, true},
};

std::string case_name(const testing::TestParamInfo<std::tuple<Link, DeadlineCase>> &info) {
  return std::string(link_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Datagrams keep their bounds: a dribble is a run of bad datagrams there.
// RTU frames carry no id that could make a reply stale.
INSTANTIATE_TEST_SUITE_P(Tcp, Deadline, testing::Combine(testing::Values(Link::Tcp), testing::ValuesIn(kCases)),
                         case_name);
#if QUORVEX_TEST_TLS
INSTANTIATE_TEST_SUITE_P(Tls, Deadline, testing::Combine(testing::Values(Link::Tls), testing::ValuesIn(kCases)),
                         case_name);
#endif
INSTANTIATE_TEST_SUITE_P(RtuOverTcp, Deadline,
                         testing::Combine(testing::Values(Link::RtuOverTcp), testing::ValuesIn(kCases, kCases + 4)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Udp, Deadline,
                         testing::Combine(testing::Values(Link::Udp), testing::ValuesIn(kCases + 4, kCases + 6)),
                         case_name);

}  // namespace
}  // namespace qvx::test
