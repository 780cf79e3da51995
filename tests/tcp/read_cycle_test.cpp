// Every outcome of a read cycle call on the TCP link: result, phase and read
// function code afterwards, whether the connection stays, and the image.
#include <functional>

#include <poll.h>

#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

constexpr std::uint16_t kStart = 10;
constexpr std::uint16_t kCount = 4;
constexpr std::uint16_t kUntouched = 0xEEEE;  // image words before each call

class ReadCycleTest : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    for (std::uint16_t i = 0; i < 20; ++i) q.SetReg(i, kUntouched);
  }
  bool image_untouched() {
    for (std::uint16_t i = 0; i < 20; ++i)
      if (q.GetReg(i) != kUntouched) return false;
    return true;
  }
};

// ---- sending phase -----------------------------------------------------------

TEST_F(ReadCycleTest, NoSocketStopsEitherPhaseWithOneAndChangesNothing) {
  select_link(master, LinkKind::Tcp);  // TCP selected, never connected
  for (std::uint16_t phase : {0, 1}) {
    master.mbstate = phase;
    master.CodeMBReadCmd = 4;
    EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
    EXPECT_EQ(master.mbstate, phase);
    EXPECT_EQ(master.CodeMBReadCmd, 4);
  }
  EXPECT_TRUE(image_untouched());
}

TEST_F(ReadCycleTest, SendingPhaseSendsTheRequestAndWaitsForNothing) {
  FaultServer server([](ServerConn &c) { c.read_frame(); c.peer_closed(5000); });
  connect(server);
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.RefreshRead(1, kStart, kCount); });
  EXPECT_EQ(r, 0);
  EXPECT_LT(ms, 500);
  EXPECT_EQ(master.mbstate, 1);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
}

TEST_F(ReadCycleTest, FailedSendStaysInTheSendingPhaseAndClosesTheSocket) {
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
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_FALSE(connected());
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);  // the link test from now on
  EXPECT_EQ(master.mbstate, 0);
}

// Reads the cycle refuses before anything is sent: the reply would overflow
// the reply area, or the block reaches past the image. (Counts above 125 fit
// the area but no reply can carry them: its byte count has one byte.)
TEST_F(ReadCycleTest, ReadsThatCannotFitAreRefusedWithoutSending) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  connect(server);
  struct Case {
    std::uint16_t start, count;
    bool fits;
  };
  const Case cases[] = {{0, 508, false}, {0, 0xFFFF, false}, {65534, 2, false}, {65535, 1, false},
                        {65533, 2, true}, {0, 125, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.start << " + " << k.count);
    const std::size_t before = server.frames().size();
    if (k.fits) {
      EXPECT_EQ(q.RefreshRead(1, k.start, k.count), 0);
      EXPECT_EQ(q.RefreshRead(1, k.start, k.count), 2);
      EXPECT_EQ(server.frames().size(), before + 1);
    } else {
      for (std::uint16_t phase : {0, 1}) {
        master.mbstate = phase;
        EXPECT_EQ(q.RefreshRead(1, k.start, k.count), 1);
        EXPECT_EQ(master.mbstate, phase);
        EXPECT_EQ(master.CodeMBReadCmd, 3);
      }
      master.mbstate = 0;
      EXPECT_EQ(server.frames().size(), before);
    }
  }
  EXPECT_TRUE(connected());
}

// ---- collecting phase --------------------------------------------------------

struct CollectCase {
  const char *name;
  std::function<void(ServerConn &, const Bytes &request)> answer;
  std::uint16_t result;
  std::uint16_t phase;
  std::uint8_t fc;
  bool connected;
  std::vector<std::uint16_t> stored;  // image words from kStart on, when result 2
  int max_ms;
};

void PrintTo(const CollectCase &c, std::ostream *os) { *os << c.name; }

class CollectTest : public ReadCycleTest, public testing::WithParamInterface<CollectCase> {};

TEST_P(CollectTest, Outcome) {
  const CollectCase &k = GetParam();
  FaultServer server(answer_first(k.answer));
  connect(server);
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.RefreshRead(1, kStart, kCount); });
  EXPECT_EQ(r, k.result);
  EXPECT_EQ(master.mbstate, k.phase);
  EXPECT_EQ(master.CodeMBReadCmd, k.fc);
  EXPECT_EQ(connected(), k.connected);
  EXPECT_LT(ms, k.max_ms);
  for (std::uint16_t i = 0; i < 20; ++i) {
    const std::size_t k_i = static_cast<std::size_t>(i - kStart);
    const bool stored = i >= kStart && k_i < k.stored.size();
    EXPECT_EQ(q.GetReg(i), stored ? k.stored[k_i] : kUntouched) << "word " << i;
  }
  if (!k.connected) {  // the link test answers from now on, phase kept
    EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
    EXPECT_EQ(master.mbstate, k.phase);
  }
}

void silent(ServerConn &, const Bytes &) {}

// Only the exact reply of this request's transaction is stored; a frame of
// it that is malformed is refused at once and keeps the function code.
const CollectCase kCollectCases[] = {
    {"accepted", [](ServerConn &c, const Bytes &f) { c.send(normal_reply(f, 0x100)); },
     2, 0, 3, true, {0x10A, 0x10B, 0x10C, 0x10D}, 1000},
    {"another_transactions_reply_is_dropped",
     [](ServerConn &c, const Bytes &f) {
       c.send(not_answering(f, normal_reply(f, 0x500)));
       c.send(normal_reply(f, 0x100));
     },
     2, 0, 3, true, {0x10A, 0x10B, 0x10C, 0x10D}, 1000},
    {"fewer_registers_are_refused",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, read_reply(3, std::vector<std::uint16_t>{0xA1, 0xA2}))); },
     1, 0, 3, true, {}, 1000},
    {"more_registers_are_refused",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, read_reply(3, std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}))); },
     1, 0, 3, true, {}, 1000},
    {"odd_register_bytes_are_refused",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 6, 1, 3, 3, 0x12, 0x34, 0x56})); },
     1, 0, 3, true, {}, 1000},
    {"refusal_of_the_table_switches_it",
     [](ServerConn &c, const Bytes &f) { c.send(exception_reply(f, 2)); }, 1, 0, 4, true, {}, 1000},
    {"busy_device_keeps_the_table",
     [](ServerConn &c, const Bytes &f) { c.send(exception_reply(f, 6)); }, 1, 0, 3, true, {}, 1000},
    {"reply_without_byte_count_is_refused",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 2, 1, 3})); }, 1, 0, 3, true, {}, 1000},
    {"reply_without_a_register_byte_is_refused",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 3, 1, 3, 0})); }, 1, 0, 3, true, {}, 1000},
    // A header cut in two is still one frame.
    {"header_in_two_pieces_is_accepted",
     [](ServerConn &c, const Bytes &f) {
       const Bytes r = normal_reply(f, 0x100);
       c.send(Bytes(r.begin(), r.begin() + 3));
       c.pause(300);
       c.send(Bytes(r.begin() + 3, r.end()));
     },
     2, 0, 3, true, {0x10A, 0x10B, 0x10C, 0x10D}, 1500},
    {"no_reply_times_out_and_stays_collecting", silent, 1, 1, 3, true, {}, 3500},
    {"reset_closes_and_stays_collecting", [](ServerConn &c, const Bytes &) { c.reset(); },
     1, 1, 3, false, {}, 1500},
    {"end_of_stream_closes_and_stays_collecting", [](ServerConn &c, const Bytes &) { c.close(); },
     1, 1, 3, false, {}, 1500},
    {"half_a_header_then_silence_closes",
     [](ServerConn &c, const Bytes &) { c.send({0, 0, 0}); }, 1, 1, 3, false, {}, 3500},
    {"header_without_its_body_closes",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 11, 1, 3, 8, 0})); }, 1, 1, 3, false, {}, 3500},
    {"length_below_two_closes",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0, 1, 1, 3, 8})); }, 1, 1, 3, false, {}, 1500},
    {"length_beyond_the_reply_area_closes",
     [](ServerConn &c, const Bytes &f) { c.send(answering(f, {0, 0, 0, 0, 0x04, 0x00, 1, 3, 8})); }, 1, 1, 3, false, {}, 1500},
};

INSTANTIATE_TEST_SUITE_P(Tcp, CollectTest, testing::ValuesIn(kCollectCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Consecutive refusals of the table alternate the function code; an accepted
// reply keeps it.
TEST_F(ReadCycleTest, RefusalsAlternateTheFunctionCodeUntilOneIsAccepted) {
  FaultServer server([](ServerConn &c) {
    int n = 0;
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame(), ++n)
      c.send(n < 3 ? exception_reply(f, 1) : normal_reply(f));
  });
  connect(server);
  const std::uint16_t expected[] = {1, 1, 1, 2, 2};
  for (std::uint16_t want : expected) {
    EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 0);
    EXPECT_EQ(q.RefreshRead(1, kStart, kCount), want);
  }
  std::vector<std::uint8_t> fcs;
  for (const Bytes &f : server.frames()) fcs.push_back(f[7]);
  EXPECT_EQ(fcs, (std::vector<std::uint8_t>{3, 4, 3, 4, 4}));
}

// The caller picks the table; the refusal switch and connects still move it.
TEST_F(ReadCycleTest, SetReadCmdPicksTheTableBetweenReads) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame())
      c.send(f[7] == 4 ? normal_reply(f, 0x400) : exception_reply(f, 2));
  });
  connect(server);
  EXPECT_EQ(q.GetReadCmd(), 3);
  for (std::uint8_t ignored : {0, 1, 2, 5, 16, 255}) {
    q.SetReadCmd(ignored);
    EXPECT_EQ(q.GetReadCmd(), 3) << int{ignored};
  }
  q.SetReadCmd(4);
  EXPECT_EQ(q.GetReadCmd(), 4);
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  q.SetReadCmd(3);  // collecting: the reply is judged by the code it was asked with
  EXPECT_EQ(q.GetReadCmd(), 4);
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 2);
  EXPECT_EQ(q.GetReg(kStart), 0x400 + kStart);
  EXPECT_EQ(q.GetReadCmd(), 4);  // the table the stored reply came from

  q.SetReadCmd(3);
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  EXPECT_EQ(q.RefreshRead(1, kStart, kCount), 1);
  EXPECT_EQ(q.GetReadCmd(), 4);  // refused: the switch is kept

  connect(server);
  EXPECT_EQ(q.GetReadCmd(), 3);
  std::vector<std::uint8_t> fcs;
  for (const Bytes &f : server.frames()) fcs.push_back(f[7]);
  EXPECT_EQ(fcs, (std::vector<std::uint8_t>{4, 3}));
}

// A count of 0 asks for nothing; the device's exception reply (bad count) is
// taken whole and does not switch the table.
TEST_F(ReadCycleTest, ZeroCountReadTakesTheExceptionPath) {
  FaultServer server([](ServerConn &c) {
    const Bytes f = c.read_frame();
    c.send(exception_reply(f, 3));
    c.peer_closed(5000);
  });
  connect(server);
  EXPECT_EQ(q.RefreshRead(1, kStart, 0), 0);
  EXPECT_EQ(q.RefreshRead(1, kStart, 0), 1);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  ASSERT_EQ(server.frames().size(), 1u);
  const Bytes f = server.frames()[0];
  EXPECT_EQ(Bytes(f.begin() + 2, f.end()), (Bytes{0, 0, 0, 6, 1, 3, 0, kStart, 0, 0}));  // after the transaction id
}

// A collecting call for another block than the request asked for stores
// nothing: the reply waiting is not its registers. Polling goes on.
TEST_F(ReadCycleTest, CollectingCallForAnotherBlockStoresNothing) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f, 0x100));
  });
  connect(server);
  EXPECT_EQ(q.RefreshRead(1, 0, 6), 0);
  EXPECT_NE(q.RefreshRead(1, 12, 3), 2);
  EXPECT_TRUE(image_untouched());
  std::uint16_t r = 1;
  for (int i = 0; i < 4 && r != 2; ++i) r = q.RefreshRead(1, 12, 3);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(q.GetReg(11), kUntouched);
  EXPECT_EQ(q.GetReg(12), 0x10C);
  EXPECT_EQ(q.GetReg(14), 0x10E);
  EXPECT_EQ(q.GetReg(15), kUntouched);
}

}  // namespace
}  // namespace qvx::test
