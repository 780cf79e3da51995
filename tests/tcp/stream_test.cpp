// Replies that come late, or meet another request, must not shift the
// stream: every later reply still reaches the request it answers.
#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

using StreamTest = TcpTest;

// Answers request n normally, reads with register values 0x100 * (n + 1) +
// address, after waiting delay_ms[n] when given.
FaultServer::Script answering(std::vector<int> delay_ms) {
  return [delay_ms](ServerConn &c) {
    std::size_t n = 0;
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame(), ++n) {
      if (n < delay_ms.size()) c.pause(delay_ms[n]);
      c.send(normal_reply(f, static_cast<std::uint16_t>(0x100 * (n + 1))));
    }
  };
}

TEST_F(StreamTest, LateReadReplyIsCollectedByTheNextCallAndTheStreamStaysAligned) {
  FaultServer server(answering({2500}));
  connect(server);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 1);  // time-out: still collecting
  EXPECT_EQ(master.mbstate, 1);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(0), 0x100);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(0), 0x200);
  EXPECT_EQ(q.WriteReg(1, 0, 1), 2);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(1), 0x401);
}

TEST_F(StreamTest, LateWriteAcknowledgementIsDroppedByTheNextRead) {
  FaultServer server(answering({2500}));
  connect(server);
  EXPECT_EQ(q.WriteReg(1, 0, 1), 1);  // its acknowledgement comes too late
  EXPECT_TRUE(connected());
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);  // the late acknowledgement is skipped
  EXPECT_EQ(q.GetReg(0), 0x200);
  EXPECT_EQ(q.GetReg(1), 0x201);
  EXPECT_EQ(q.WriteReg(1, 0, 1), 2);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(0), 0x400);
}

// The read's reply is waiting when the write starts receiving: the write
// is acknowledged by its own reply. The read, still collecting, may take its
// own reply if the write kept it, or give 1; never the write's echo. Polling
// then goes on as before.
TEST_F(StreamTest, WriteBetweenTheTwoCallsOfARead) {
  FaultServer server(answering({}));
  connect(server);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(q.WriteReg(1, 10, 0x4242), 2);
  EXPECT_EQ(server.frames().size(), 2u);
  const std::uint16_t r = q.RefreshRead(1, 10, 2);
  EXPECT_TRUE(r == 1 || r == 2) << r;
  EXPECT_EQ(q.GetReg(10), r == 2 ? 0x10A : 0);  // the read's reply, not the write's echo
  EXPECT_EQ(q.GetReg(11), r == 2 ? 0x10B : 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), 0x30A);
  EXPECT_TRUE(connected());
}

// A read reply kept for its read does not outlive the connection.
TEST_F(StreamTest, KeptReadReplyIsForgottenOnReconnect) {
  FaultServer server(answering({}));
  connect(server);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(q.WriteReg(1, 10, 0x4242), 2);
  connect(server);
  q.SetReg(10, 0xEEEE);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), 0x10A);  // the new connection's first reply
}

// Stale replies are dropped for two seconds in all, however they are spaced.
TEST_F(StreamTest, StaleRepliesAreDroppedForAtMostTwoSeconds) {
  FaultServer server([](ServerConn &c) {
    Bytes f = c.read_frame();
    const Bytes stale = not_answering(f, read_reply(3, std::vector<std::uint16_t>{1, 2}));
    c.send(stale);
    c.pause(1900);
    c.send(stale);
    c.pause(1100);
    c.send(normal_reply(f));  // 3 s after the request: too late
    for (f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f, 0x500));
  });
  connect(server);
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.WriteReg(1, 0, 1); });
  EXPECT_EQ(r, 1);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2900);
  EXPECT_TRUE(connected());
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(0), 0x500);
}

// One deadline for the whole receive: a reply whose header begins just
// before it and whose rest comes after it is not waited for.
TEST_F(StreamTest, ReplyEndingPastTheDeadlineIsNotWaitedFor) {
  FaultServer server([](ServerConn &c) {
    const Bytes f = c.read_frame();
    const Bytes stale = not_answering(f, read_reply(3, std::vector<std::uint16_t>{1, 2}));
    c.send(stale);
    c.pause(1600);
    c.send(stale);
    c.pause(200);
    const Bytes r = normal_reply(f);
    c.send(Bytes(r.begin(), r.begin() + 3));
    c.pause(1200);  // the rest 3 s after the request
    c.send(Bytes(r.begin() + 3, r.end()));
    c.peer_closed(3000);
  });
  connect(server);
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.WriteReg(1, 0, 1); });
  EXPECT_EQ(r, 1);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2900);
}

}  // namespace
}  // namespace qvx::test
