// The write transaction on the TCP link: every result, and the counts that
// are refused before anything is sent.
#include <functional>

#include <poll.h>

#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

using WriteTest = TcpTest;

TEST_F(WriteTest, NoSocketGivesZeroAtOnce) {
  select_link(master, LinkKind::Tcp);
  const std::uint16_t v[2] = {1, 2};
  EXPECT_EQ(q.WriteReg(1, 1, 1), 0);
  EXPECT_EQ(q.WriteRegs(1, 1, 2, v), 0);
  EXPECT_EQ(q.WriteDouble(1, 1, 2.5), 0);
}

TEST_F(WriteTest, FailedSendGivesZeroAndEveryLaterWriteToo) {
  // The reset comes a moment after the accept, so that the connect itself
  // has finished; the test then waits for the reset to arrive.
  FaultServer server([](ServerConn &c) {
    c.pause(100);
    c.reset();
  });
  connect(server);
  // Wait until the reset has arrived, however slow the server thread is.
  pollfd p{master.ConnectSocket, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(q.WriteReg(1, 1, 1), 0);
  EXPECT_FALSE(connected());
  std::uint16_t r = 9;
  EXPECT_LT(elapsed_ms([&] { r = q.WriteReg(1, 1, 1); }), 100);
  EXPECT_EQ(r, 0);
}

struct ReplyCase {
  const char *name;
  std::function<void(ServerConn &, const Bytes &request)> answer;
  std::uint16_t result;
  bool connected;
  int min_ms, max_ms;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class WriteReplyTest : public TcpTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(WriteReplyTest, Result) {
  const ReplyCase &k = GetParam();
  FaultServer server(answer_first(k.answer));
  connect(server);
  q.SetReg(7, 0x1111);
  for (const bool multi : {false, true}) {
    if (multi && !k.connected) break;  // one go is enough for a closed link
    SCOPED_TRACE(multi ? "function code 16" : "function code 6");
    // Reconnect for the second go: the server answers one request per connection.
    if (multi) connect(server);
    std::uint16_t r = 9;
    const auto ms = elapsed_ms([&] { r = multi ? q.WriteULong(1, 7, 0xCAFEF00D) : q.WriteReg(1, 7, 0xBEEF); });
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(connected(), k.connected);
    EXPECT_GE(ms, k.min_ms);
    EXPECT_LT(ms, k.max_ms);
    EXPECT_EQ(q.GetReg(7), 0x1111);  // success or not, the image is not written
    EXPECT_EQ(q.GetReg(8), 0);
  }
}

void silent(ServerConn &, const Bytes &) {}

const ReplyCase kReplyCases[] = {
    {"acknowledged_after_the_pause", [](ServerConn &c, const Bytes &f) { c.send(normal_reply(f)); },
     2, true, 90, 1000},
    // An acknowledgement must echo the register and the value or count.
    {"acknowledgement_echoing_other_fields_is_refused",
     [](ServerConn &c, const Bytes &f) {
       Bytes r = normal_reply(f);
       r[9] ^= 0xFF, r[11] ^= 0xFF;
       c.send(r);
     },
     1, true, 90, 1000},
    {"exception_at_once", [](ServerConn &c, const Bytes &f) { c.send(exception_reply(f, 2)); },
     1, true, 90, 1000},
    {"short_acknowledgement_is_no_acknowledgement",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 2, 1, f[7]})); }, 1, true, 90, 1000},
    {"stale_read_reply_then_acknowledgement",
     [](ServerConn &c, const Bytes &f) {
       c.send(not_answering(f, read_reply(3, std::vector<std::uint16_t>{f[7], f[7]})));  // an earlier read's reply first
       c.send(normal_reply(f));
     },
     2, true, 90, 1000},
    {"no_reply_times_out_and_keeps_the_connection", silent, 1, true, 1900, 3500},
    {"reset_during_the_receive", [](ServerConn &c, const Bytes &) { c.reset(); }, 1, false, 90, 1500},
    {"half_a_reply_then_silence_closes",
     [](ServerConn &c, const Bytes &) { c.send({0, 0, 0, 0, 0, 6, 1}); }, 1, false, 1900, 3500},
};

INSTANTIATE_TEST_SUITE_P(Tcp, WriteReplyTest, testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Counts a frame cannot carry exactly, and image words that do not exist,
// are refused with 0 and nothing goes out; the connection is untouched.
TEST_F(WriteTest, WritesThatCannotBeFramedAreRefusedWithoutSending) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  connect(server);
  std::vector<std::uint16_t> values(2000, 0x1234);
  const std::pair<const char *, std::function<std::uint16_t()>> refused[] = {
      {"WriteRegs 0", [&] { return q.WriteRegs(1, 0, 0, values.data()); }},
      {"WriteRegs null", [&] { return q.WriteRegs(1, 0, 2, nullptr); }},
      {"WriteRegs 125", [&] { return q.WriteRegs(1, 0, 125, values.data()); }},
      {"WriteRegs 128", [&] { return q.WriteRegs(1, 0, 128, values.data()); }},
      {"WriteRegs 2000", [&] { return q.WriteRegs(1, 0, 2000, values.data()); }},
      {"UpdateRegs 0", [&] { return q.UpdateRegs(1, 0, 0); }},
      {"UpdateRegs 125", [&] { return q.UpdateRegs(1, 0, 125); }},
      {"UpdateRegs past the image", [&] { return q.UpdateRegs(1, 65534, 2); }},
      {"UpdateRegs at 65535", [&] { return q.UpdateRegs(1, 65535, 1); }},
      {"WriteBit at 65535", [&] { return q.WriteBit(1, 65535, 0, 1); }},
      {"WriteMaskReg at 65535", [&] { return q.WriteMaskReg(1, 65535, 1, 1); }},
  };
  for (const auto &[name, call] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 0);
  }
  EXPECT_TRUE(server.frames().empty());
  EXPECT_TRUE(connected());
  // The largest counts that fit still go out.
  EXPECT_EQ(q.WriteRegs(1, 0, 124, values.data()), 2);
  EXPECT_EQ(q.UpdateRegs(1, 65411, 124), 2);
  EXPECT_EQ(q.WriteReg(1, 65535, 5), 2);  // needs no image word
  EXPECT_EQ(server.frames().size(), 3u);
}

}  // namespace
}  // namespace qvx::test
