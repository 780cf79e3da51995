// MBAP frames on TCP, UDP and TLS: every request carries its own transaction id,
// and a reply is matched by it. An unsolicited or late reply in the stream
// (or among the datagrams) is dropped and never shifts later reads, a late
// acknowledgement never acknowledges the next write, and a read of another
// block never stores a late reply.
#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

// MBAP frames on a stream: TCP, and TLS where it is built in.
class TcpStream : public LinkRig, public testing::WithParamInterface<Link> {};

// The links whose frames carry transaction ids.
class Matched : public LinkRig, public testing::WithParamInterface<Link> {};

std::string link_case(const testing::TestParamInfo<Link> &info) { return link_name(info.param); }

// Ten registers of a value no table holds, as the device's reply to a
// request that is not the one outstanding.
Bytes unsolicited(const Request &r) {
  const std::vector<std::uint16_t> junk(10, 0xDEAD);
  return wrap_as(r, read_pdu(3, junk), r.unit, r.other_tid());
}

TEST_P(Matched, TransactionIdsCountUpPerConnection) {
  start(GetParam());
  const std::uint16_t two[] = {5, 6};
  for (int round = 0; round < 2; ++round) {
    const std::size_t first = device().request_count();
    EXPECT_EQ(poll(0, 2), 2);
    EXPECT_EQ(q.WriteReg(1, 3, 9), 2);
    EXPECT_EQ(poll(10, 1), 2);
    EXPECT_EQ(q.WriteRegs(1, 4, 2, two), 2);
    EXPECT_EQ(poll(20, 3), 2);
    const std::vector<Request> rs = device().requests();
    ASSERT_EQ(rs.size(), first + 5);
    for (std::size_t i = first + 1; i < rs.size(); ++i)
      EXPECT_EQ(rs[i].tid, static_cast<std::uint16_t>(rs[i - 1].tid + 1)) << "request " << i;
    reconnect();  // a new connection counts on its own
  }
}

// 65,536 reads and a few more on one connection: the id wraps from 0xFFFF to
// 0 and replies are still matched after it.
TEST_P(TcpStream, TransactionIdWrapsAndStillMatches) {
  start(GetParam());
  const std::uint16_t first = [&] {
    EXPECT_EQ(poll(0, 2), 2);
    return device().requests().back().tid;
  }();
  for (std::uint32_t i = 1; i <= 65536 + 2; ++i) {
    ASSERT_EQ(q.RefreshRead(1, 0, 2), 0) << "read " << i;
    ASSERT_EQ(q.RefreshRead(1, 0, 2), 2) << "read " << i;
  }
  const std::vector<Request> rs = device().requests();
  ASSERT_EQ(rs.size(), 65536u + 3);
  for (std::size_t i = 1; i < rs.size(); ++i)
    ASSERT_EQ(rs[i].tid, static_cast<std::uint16_t>(first + i)) << "request " << i;
  expect_image(0, holding_block(0, 2));
}

struct UnsolicitedCase {
  const char *name;
  bool before_reply;  // the stray frame comes before the first reply, or right after it
};

void PrintTo(const UnsolicitedCase &c, std::ostream *os) { *os << c.name; }

class Unsolicited : public LinkRig, public testing::WithParamInterface<std::tuple<Link, UnsolicitedCase>> {};

TEST_P(Unsolicited, ReplyInTheStreamNeverShiftsLaterReads) {
  const auto [link, c] = GetParam();
  start(link, [before = c.before_reply](int index, const Request &r) {
    if (index != 0) return answer(r);
    return before ? Plan{{0, unsolicited(r)}, {0, proper_reply(r)}} : Plan{{0, proper_reply(r)}, {0, unsolicited(r)}};
  });
  for (const std::uint16_t start : {0, 100, 200, 300}) {
    SCOPED_TRACE(testing::Message() << "read at " << start);
    EXPECT_EQ(poll(start, 10), 2);
    expect_image(start, holding_block(start, 10));
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Unsolicited,
                         testing::Combine(testing::ValuesIn(and_tls({Link::Tcp, Link::Udp})),
                                          testing::Values(UnsolicitedCase{"before_the_reply", true},
                                                          UnsolicitedCase{"after_the_reply", false})),
                         [](const auto &info) {
                           return std::string(link_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// The first write's acknowledgement comes after the write gave up; the
// second write is refused. The late acknowledgement is not the second's.
TEST_P(Matched, LateAcknowledgementDoesNotAcknowledgeTheNextWrite) {
  start(GetParam(), [](int index, const Request &r) {
    if (index == 0) return late(r, 3000);
    if (index == 1) return Plan{{0, exception_of(r, 2)}};
    return answer(r);
  });
  EXPECT_EQ(q.WriteReg(1, 10, 1), 1);  // waits out its limit
  EXPECT_EQ(q.WriteReg(1, 11, 2), 1) << "the refused write took the late acknowledgement";
  EXPECT_EQ(q.WriteReg(1, 12, 3), 2);
  expect_image_unchanged();
  expect_poll_stores(100, 2);
}

// A read that timed out leaves its late reply in the stream; a read of
// another block must not store it, and polling goes on. (On TCP the read
// that timed out is still collecting; on UDP it is over, and the next call
// sends.)
TEST_P(Matched, LateReplyIsNotStoredByAReadOfAnotherBlock) {
  start(GetParam(), [](int index, const Request &r) { return index == 0 ? late(r, 3000) : answer(r); });
  EXPECT_EQ(poll(100, 10), 1);  // no reply within the limit
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = q.RefreshRead(1, 200, 10); }), 3500);
  EXPECT_NE(r, 2) << "registers 100..109 stored at 200";
  expect_image_unchanged();
  EXPECT_EQ(read_until_stored(200, 10), 2);
  expect_image(200, holding_block(200, 10));
  expect_poll_stores(300, 10);
}

// The same read collecting again takes its own late reply: it carries the
// outstanding request's id.
TEST_P(TcpStream, LateReplyIsCollectedByTheSameRead) {
  start(GetParam(), [](int index, const Request &r) { return index == 0 ? late(r, 2600) : answer(r); });
  EXPECT_EQ(poll(100, 10), 1);
  EXPECT_EQ(q.RefreshRead(1, 100, 10), 2);
  expect_image(100, holding_block(100, 10));
  expect_poll_stores(200, 10);
}

INSTANTIATE_TEST_SUITE_P(Links, Matched, testing::ValuesIn(and_tls({Link::Tcp, Link::Udp})), link_case);
INSTANTIATE_TEST_SUITE_P(Links, TcpStream, testing::ValuesIn(and_tls({Link::Tcp})), link_case);

struct BetweenCase {
  const char *name;
  bool refused;  // the device refuses the write with exception 02
};

void PrintTo(const BetweenCase &c, std::ostream *os) { *os << c.name; }

class WriteBetweenTheCalls : public LinkRig, public testing::WithParamInterface<std::tuple<Link, BetweenCase>> {};

// The read's reply is on the line when the write goes out. The write's
// result is its own acknowledgement's; the read may then give 1, but never
// another request's data; polling goes on.
TEST_P(WriteBetweenTheCalls, EachGetsItsOwnAnswerOrNone) {
  const auto [link, c] = GetParam();
  start(link, [refused = c.refused](int, const Request &r) {
    return r.fc == 6 && refused ? Plan{{0, exception_of(r, 2)}} : answer(r);
  });
  ASSERT_EQ(q.RefreshRead(1, 10, 2), 0);
  settle(0, 0);  // the read's reply is queued
  EXPECT_EQ(q.WriteReg(1, 50, 7), c.refused ? 1 : 2);
  const std::uint16_t r = q.RefreshRead(1, 10, 2);
  EXPECT_TRUE(r == 1 || r == 2) << r;
  if (r == 2) {
    expect_image(10, holding_block(10, 2));
  } else {
    expect_image_unchanged();
  }
  expect_poll_stores(10, 2);
  expect_poll_stores(20, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Links, WriteBetweenTheCalls,
    testing::Combine(testing::ValuesIn(and_tls({Link::Tcp, Link::Rtu, Link::RtuOverTcp, Link::Udp})),
                     testing::Values(BetweenCase{"acknowledged", false}, BetweenCase{"refused", true})),
    [](const auto &info) {
      return std::string(link_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace qvx::test
