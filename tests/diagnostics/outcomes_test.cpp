// One table of outcomes through the public class, each row's result, reason
// and exception code, the C functions giving the same: refused connects,
// missing devices, silence, exceptions, malformed, foreign and stale replies,
// a reset mid-reply, a failed send, no link and refused arguments.
#include <poll.h>

#include <functional>
#include <tuple>
#include <type_traits>

#include "core/master_state.hpp"
#include "integrity/link_fixture.hpp"
#include "quorvex/quorvex.h"
#include "support/fault_server.hpp"
#include "support/hid_roots.hpp"
#include "usb/hid_tree.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::Reason;

// Result, reason and exception code, alike through the class and the C calls.
template <class Q>
void expect_outcome(Q &q, std::uint16_t got, std::uint16_t result, Reason reason, std::uint8_t exception = 0) {
  EXPECT_EQ(got, result);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(reason)) << QuorvexNET::Quorvex::ReasonText(q.LastReason());
  EXPECT_EQ(q.LastException(), exception);
  if constexpr (std::is_same_v<Q, AnyMaster>) {
    if (q.own()) return;  // a master of its own: the C calls of the process-wide one say nothing of it
  }
  EXPECT_EQ(qvx_LastReason(), q.LastReason());
  EXPECT_EQ(qvx_LastException(), q.LastException());
}

// ---- against the scripted devices -------------------------------------------

struct Row {
  const char *name;
  Link link;
  std::function<Plan(const Request &)> first;  // the answer to the first request; later ones are proper
  bool write;                                  // WriteReg(1, 7, 0xBEEF) instead of a read of 10 at 100
  std::uint16_t result;
  Reason reason;
  std::uint8_t exception = 0;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

Plan once(Bytes b) { return {{0, std::move(b)}}; }

const Row kRows[] = {
    {"tcp_read_answered", Link::Tcp, answer, false, 2, Reason::Ok},
    {"tcp_read_silent", Link::Tcp, [](const Request &) { return nothing(); }, false, 1, Reason::Timeout},
    {"tcp_read_exception_01", Link::Tcp, [](const Request &r) { return once(exception_of(r, 1)); }, false, 1,
     Reason::Exception, 1},
    {"tcp_read_exception_02", Link::Tcp, [](const Request &r) { return once(exception_of(r, 2)); }, false, 1,
     Reason::Exception, 2},
    {"tcp_read_exception_03", Link::Tcp, [](const Request &r) { return once(exception_of(r, 3)); }, false, 1,
     Reason::Exception, 3},
    {"tcp_read_short", Link::Tcp, [](const Request &r) { return once(wrap(r, read_pdu(3, holding_block(100, 1)))); },
     false, 1, Reason::BadFrame},
    {"tcp_read_malformed_exception", Link::Tcp, [](const Request &r) { return once(wrap(r, {0x83, 2, 0})); }, false,
     1, Reason::BadFrame},
    {"tcp_read_another_unit", Link::Tcp, [](const Request &r) { return once(wrap_as(r, proper_pdu(r), 9, r.tid)); },
     false, 1, Reason::BadFrame},
    {"tcp_read_stale_before_the_reply", Link::Tcp,
     [](const Request &r) {
       return Plan{{0, wrap_as(r, read_pdu(3, holding_block(0, 10)), r.unit, r.other_tid())}, {0, proper_reply(r)}};
     },
     false, 2, Reason::Ok},
    {"tcp_write_acknowledged", Link::Tcp, answer, true, 2, Reason::Ok},
    {"tcp_write_silent", Link::Tcp, [](const Request &) { return nothing(); }, true, 1, Reason::Timeout},
    {"tcp_write_exception_02", Link::Tcp, [](const Request &r) { return once(exception_of(r, 2)); }, true, 1,
     Reason::Exception, 2},
    {"tcp_write_echo_of_another_value", Link::Tcp,
     [](const Request &r) {
       Bytes p = proper_pdu(r);
       p[4] ^= 1;
       return once(wrap(r, p));
     },
     true, 1, Reason::BadFrame},
    {"rtu_read_answered", Link::Rtu, answer, false, 2, Reason::Ok},
    {"rtu_read_silent", Link::Rtu, [](const Request &) { return nothing(); }, false, 1, Reason::Timeout},
    {"rtu_read_exception_02", Link::Rtu, [](const Request &r) { return once(exception_of(r, 2)); }, false, 1,
     Reason::Exception, 2},
    {"rtu_read_bad_crc", Link::Rtu,
     [](const Request &r) {
       Bytes b = proper_reply(r);
       b.back() ^= 1;
       return once(b);
     },
     false, 1, Reason::BadFrame},
    {"rtu_read_short", Link::Rtu, [](const Request &r) { return once(wrap(r, read_pdu(3, holding_block(100, 1)))); },
     false, 1, Reason::BadFrame},
    {"rtu_read_cut_off", Link::Rtu,
     [](const Request &r) {
       const Bytes b = proper_reply(r);
       return once(Bytes(b.begin(), b.begin() + 9));
     },
     false, 1, Reason::BadFrame},
    {"rtu_read_another_unit", Link::Rtu, [](const Request &r) { return once(wrap_as(r, proper_pdu(r), 9, 0)); },
     false, 1, Reason::BadFrame},
    {"rtu_write_acknowledged", Link::Rtu, answer, true, 2, Reason::Ok},
    {"rtu_write_silent", Link::Rtu, [](const Request &) { return nothing(); }, true, 0, Reason::Timeout},
    {"rtu_write_exception_03", Link::Rtu, [](const Request &r) { return once(exception_of(r, 3)); }, true, 1,
     Reason::Exception, 3},
    {"rtutcp_read_answered", Link::RtuOverTcp, answer, false, 2, Reason::Ok},
    {"rtutcp_read_silent", Link::RtuOverTcp, [](const Request &) { return nothing(); }, false, 1, Reason::Timeout},
    {"rtutcp_read_exception_02", Link::RtuOverTcp, [](const Request &r) { return once(exception_of(r, 2)); }, false,
     1, Reason::Exception, 2},
    {"rtutcp_read_bad_crc", Link::RtuOverTcp,
     [](const Request &r) {
       Bytes b = proper_reply(r);
       b.back() ^= 1;
       return once(b);
     },
     false, 1, Reason::BadFrame},
    // A stream has no pause: the rest of a frame cut off is a reply not in time.
    {"rtutcp_read_cut_off", Link::RtuOverTcp,
     [](const Request &r) {
       const Bytes b = proper_reply(r);
       return once(Bytes(b.begin(), b.begin() + 9));
     },
     false, 1, Reason::Timeout},
    {"rtutcp_read_another_unit", Link::RtuOverTcp, [](const Request &r) { return once(wrap_as(r, proper_pdu(r), 9, 0)); },
     false, 1, Reason::BadFrame},
    {"rtutcp_write_acknowledged", Link::RtuOverTcp, answer, true, 2, Reason::Ok},
    {"rtutcp_write_silent", Link::RtuOverTcp, [](const Request &) { return nothing(); }, true, 0, Reason::Timeout},
    {"rtutcp_write_exception_03", Link::RtuOverTcp, [](const Request &r) { return once(exception_of(r, 3)); }, true,
     1, Reason::Exception, 3},
    {"udp_read_answered", Link::Udp, answer, false, 2, Reason::Ok},
    {"udp_read_lost", Link::Udp, [](const Request &) { return nothing(); }, false, 1, Reason::Timeout},
    {"udp_read_exception_01", Link::Udp, [](const Request &r) { return once(exception_of(r, 1)); }, false, 1,
     Reason::Exception, 1},
    {"udp_read_short", Link::Udp, [](const Request &r) { return once(wrap(r, read_pdu(3, holding_block(100, 1)))); },
     false, 1, Reason::BadFrame},
    {"udp_read_not_one_whole_frame", Link::Udp,
     [](const Request &r) {
       Bytes b = proper_reply(r);
       b.push_back(0);
       return once(b);
     },
     false, 1, Reason::BadFrame},
    {"udp_read_another_unit", Link::Udp, [](const Request &r) { return once(wrap_as(r, proper_pdu(r), 9, r.tid)); },
     false, 1, Reason::BadFrame},
    {"udp_read_stale_before_the_reply", Link::Udp,
     [](const Request &r) {
       return Plan{{0, wrap_as(r, read_pdu(3, holding_block(0, 10)), r.unit, r.other_tid())}, {0, proper_reply(r)}};
     },
     false, 2, Reason::Ok},
    {"udp_write_lost", Link::Udp, [](const Request &) { return nothing(); }, true, 1, Reason::Timeout},
    {"udp_write_exception_02", Link::Udp, [](const Request &r) { return once(exception_of(r, 2)); }, true, 1,
     Reason::Exception, 2},
};

// Every row through the process-wide Quorvex and through a QuorvexMaster of
// its own: the two classes give the same.
class Outcomes : public LinkRig, public testing::WithParamInterface<std::tuple<Row, bool>> {};

TEST_P(Outcomes, GiveTheirReasonAndCode) {
  const Row &row = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) use_own_master();
  start(row.link, [first = row.first](int index, const Request &r) { return index == 0 ? first(r) : answer(r); });
  q.SetReplyTimeout(400);  // silent rows end sooner; the limits have tests of their own
  const std::uint16_t got = row.write ? q.WriteReg(1, 7, 0xBEEF) : poll(100, 10);
  expect_outcome(q, got, row.result, row.reason, row.exception);
  EXPECT_NE(std::string(QuorvexNET::Quorvex::ReasonText(q.LastReason())), "unknown reason");
  if (got == 2 && !row.write) expect_image(100, holding_block(100, 10));
  else expect_image_unchanged();

  // The image accessors leave the reason alone; the next call of the link sets its own.
  q.SetReg(5, q.GetReg(5));
  (void)q.GetFloat(5);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(row.reason));
  // (A TCP read that timed out is still collecting: the read of another
  // block gives it up first.)
  const std::uint8_t fc = q.GetReadCmd();
  expect_outcome(q, read_until_stored(200, 4), 2, Reason::Ok);
  expect_image(200, table_block(fc, 200, 4));
}

INSTANTIATE_TEST_SUITE_P(Rows, Outcomes, testing::Combine(testing::ValuesIn(rows_and_tls(kRows)), testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_QuorvexMaster" : "_Quorvex");
                         });

// ---- the connection itself fails --------------------------------------------

class Bare : public FreshState {
 protected:
  QuorvexNET::Quorvex q;
};

using ConnectionOutcomes = Bare;

// The device resets the connection after half of its reply.
TEST_F(ConnectionOutcomes, ResetMidReplyIsClosed) {
  FaultServer server([](ServerConn &c) {
    const Bytes f = c.read_frame();
    const Bytes r = normal_reply(f);
    c.send(std::span(r).first(8));
    c.pause(100);
    c.reset();
  });
  ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 0, Reason::Ok);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 1, Reason::Closed);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 1, Reason::NoLink);
}

// RTU over TCP: the same when the converter resets the connection.
TEST_F(ConnectionOutcomes, ResetMidReplyIsClosedOnRtuOverTcp) {
  FaultServer server([](ServerConn &c) {
    (void)c.read_rtu_request();
    c.send({0x01, 0x03, 0x14, 0x00});
    c.pause(100);
    c.reset();
  });
  ASSERT_EQ(q.ConnectRtuOverTcp("127.0.0.1", server.port()), 1);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 0, Reason::Ok);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 1, Reason::Closed);
  expect_outcome(q, q.RefreshRead(1, 0, 10), 1, Reason::NoLink);
  expect_outcome(q, q.WriteReg(1, 0, 1), 0, Reason::NoLink);
}

// UDP has no connection: a port with nobody on it refuses the datagram,
// which shows on the poll, and the link stays for the next one.
TEST_F(ConnectionOutcomes, UdpPortWithNobodyOnItIsNotFound) {
  expect_outcome(q, q.ConnectUDP("127.0.0.1", closed_port()), 1, Reason::Ok);
  for (int i = 0; i < 2; ++i) {
    expect_outcome(q, q.RefreshRead(1, 0, 10), 0, Reason::Ok);
    std::uint16_t r = 9;
    EXPECT_LT(took_ms([&] { r = q.RefreshRead(1, 0, 10); }), 1500);
    expect_outcome(q, r, 1, Reason::NotFound);
  }
  expect_outcome(q, q.WriteReg(1, 0, 1), 1, Reason::NotFound);
}

// The device resets the connection before the request goes out.
TEST_F(ConnectionOutcomes, SendThatFailsIsSendFailed) {
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    FaultServer server([](ServerConn &c) {
      c.pause(50);
      c.reset();
    });
    ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
    pollfd p{master.ConnectSocket, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);  // the reset has arrived
    if (write) expect_outcome(q, q.WriteReg(1, 0, 1), 0, Reason::SendFailed);
    else expect_outcome(q, q.RefreshRead(1, 0, 2), 0, Reason::SendFailed);
    expect_outcome(q, q.WriteReg(1, 0, 1), 0, Reason::NoLink);
  }
}

// ---- nothing to talk to, or nothing sent -------------------------------------

using LocalOutcomes = Bare;

TEST_F(LocalOutcomes, ConnectsThatFindNothing) {
  expect_outcome(q, q.ConnectIP("127.0.0.1", closed_port()), 0, Reason::NotFound);
  expect_outcome(q, q.ConnectHost("127.0.0.1", closed_port()), 0, Reason::NotFound);
  expect_outcome(q, q.ConnectRtuOverTcp("::1", closed_port()), 0, Reason::NotFound);
  expect_outcome(q, q.ConnectPortPath("/nonexistent/tty", 19200), 0, Reason::NotFound);
  expect_outcome(q, q.ConnectPort(0, 19200), 0, Reason::NotFound);
  HidTree empty;
  ASSERT_TRUE(platform::hid_set_roots(empty.class_dir().c_str(), empty.dev_dir().c_str()));
  expect_outcome(q, q.ConnectUSB(), 0, Reason::NotFound);
  platform::hid_set_roots(nullptr, nullptr);
}

TEST_F(LocalOutcomes, NoLinkKeepsTheResultNumbers) {
  // At load the serial line is selected with no port: the read goes through
  // its two phases, the write fails at once.
  expect_outcome(q, q.RefreshRead(1, 0, 2), 0, Reason::NoLink);
  expect_outcome(q, q.RefreshRead(1, 0, 2), 1, Reason::NoLink);
  expect_outcome(q, q.WriteReg(1, 0, 1), 0, Reason::NoLink);
  select_link(master, LinkKind::Tcp);  // TCP selected, never connected
  expect_outcome(q, q.RefreshRead(1, 0, 2), 1, Reason::NoLink);
  expect_outcome(q, q.WriteReg(1, 0, 1), 0, Reason::NoLink);
  q.Disconnect();
  expect_outcome(q, 0, 0, Reason::Ok);
}

TEST_F(LocalOutcomes, RefusedArgumentsSendNothing) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
  const std::uint16_t v[2] = {1, 2};
  expect_outcome(q, q.RefreshRead(1, 65534, 2), 1, Reason::Refused);  // past the image
  expect_outcome(q, q.RefreshRead(1, 0, 600), 1, Reason::Refused);    // past the reply area
  expect_outcome(q, q.WriteRegs(1, 0, 0, v), 0, Reason::Refused);
  expect_outcome(q, q.WriteRegs(1, 0, 2, nullptr), 0, Reason::Refused);
  const std::vector<std::uint16_t> many(125, 7);
  expect_outcome(q, q.WriteRegs(1, 0, 125, many.data()), 0, Reason::Refused);  // more than one TCP frame carries
  expect_outcome(q, q.UpdateRegs(1, 65534, 2), 0, Reason::Refused);
  expect_outcome(q, q.WriteBit(1, 65535, 0, 1), 0, Reason::Refused);
  expect_outcome(q, q.ConnectIP("localhost", server.port()), 0, Reason::Refused);
  expect_outcome(q, q.ConnectIP(nullptr, server.port()), 0, Reason::Refused);
  expect_outcome(q, q.ConnectPortPath(nullptr, 19200), 0, Reason::Refused);
  expect_outcome(q, q.ConnectPortPath("", 19200), 0, Reason::Refused);
  expect_outcome(q, q.ConnectHost(nullptr, server.port()), 0, Reason::Refused);
  expect_outcome(q, q.ConnectRtuOverTcp("", server.port()), 0, Reason::Refused);
  expect_outcome(q, q.ConnectUDP(nullptr, server.port()), 0, Reason::Refused);
  // Only the read that follows reached the device.
  expect_outcome(q, q.RefreshRead(1, 0, 2), 0, Reason::Ok);
  expect_outcome(q, q.RefreshRead(1, 0, 2), 2, Reason::Ok);
  EXPECT_EQ(server.frames().size(), 1u);
}

// A collecting call for another block than the one requested stores nothing
// and gives the read up; the next call sends its own request.
TEST_F(LocalOutcomes, CollectingAnotherBlockIsRefused) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f, 0x100));
  });
  ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
  expect_outcome(q, q.RefreshRead(1, 0, 4), 0, Reason::Ok);
  expect_outcome(q, q.RefreshRead(1, 8, 4), 1, Reason::Refused);
  expect_outcome(q, q.RefreshRead(2, 8, 4), 0, Reason::Ok);
  expect_outcome(q, q.RefreshRead(2, 8, 4), 2, Reason::Ok);
  EXPECT_EQ(q.GetReg(8), 0x108);
}

}  // namespace
}  // namespace qvx::test
