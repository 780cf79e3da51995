// SendNBytes and ReceiveNBytes on a real connection: the per-wait two-second
// limit, what keeps the connection and what closes it.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "links/tcp_stream.hpp"
#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

using links::ReceiveNBytes;
using links::SendNBytes;

using TransferTest = TcpTest;

TEST_F(TransferTest, CountsOfZeroOrBelowReturnAtOnceWithoutTheSocket) {
  std::uint8_t buf[4] = {};
  master.ConnectSocket = 12345;  // not a socket: it must not be touched
  EXPECT_EQ(SendNBytes(master, master.ConnectSocket, buf, 0), 0);
  EXPECT_EQ(SendNBytes(master, master.ConnectSocket, buf, -3), 0);
  EXPECT_EQ(ReceiveNBytes(master, master.ConnectSocket, buf, 0), 0);
  EXPECT_EQ(ReceiveNBytes(master, master.ConnectSocket, buf, -3), 0);
  EXPECT_EQ(master.ConnectSocket, 12345);
  EXPECT_EQ(master.LastError, 0);
  master.ConnectSocket = platform::kNoSocket;
}

TEST_F(TransferTest, ReplyInPiecesWithPausesUnderTwoSecondsArrivesWhole) {
  const Bytes reply = read_reply(3, std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FaultServer server([&](ServerConn &c) {
    c.send(std::span(reply).first(5));
    c.pause(1500);
    c.send(std::span(reply).subspan(5, 10));
    c.pause(1500);
    c.send(std::span(reply).subspan(15));
    c.peer_closed(5000);
  });
  connect(server);
  std::uint8_t buf[29] = {};
  int r = -9;
  const auto ms = elapsed_ms([&] { r = ReceiveNBytes(master, master.ConnectSocket, buf, 29); });
  EXPECT_EQ(r, 0);
  EXPECT_GE(ms, 2500);  // longer than one wait in all: each wait starts afresh
  EXPECT_EQ(Bytes(buf, buf + 29), reply);
  EXPECT_TRUE(connected());
}

TEST_F(TransferTest, SilentServerTimesOutAfterTwoSecondsAndKeepsTheConnection) {
  const Bytes late = {1, 2, 3, 4};
  FaultServer server([&](ServerConn &c) {
    c.pause(2600);
    c.send(late);
    c.peer_closed(5000);
  });
  connect(server);
  master.LastError = 777;
  std::uint8_t buf[4] = {};
  int r = 0;
  const auto ms = elapsed_ms([&] { r = ReceiveNBytes(master, master.ConnectSocket, buf, 4); });
  EXPECT_EQ(r, -1);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 3500);
  EXPECT_TRUE(connected());
  EXPECT_EQ(master.LastError, 777);
  // The reply that comes after the time-out is still collected.
  EXPECT_EQ(ReceiveNBytes(master, master.ConnectSocket, buf, 4), 0);
  EXPECT_EQ(Bytes(buf, buf + 4), late);
}

// A reset and an end of stream during a receive both close the connection.
TEST_F(TransferTest, ResetOrCloseDuringAReceiveClosesTheConnection) {
  struct Case {
    const char *name;
    bool reset;
    int error;
  };
  for (const Case &k : {Case{"reset", true, ECONNRESET}, Case{"end of stream", false, ECONNRESET}}) {
    SCOPED_TRACE(k.name);
    FaultServer server([&](ServerConn &c) {
      c.send({0, 0, 0});
      c.pause(300);
      if (k.reset) c.reset();
      else c.close();
    });
    connect(server);
    std::uint8_t buf[9] = {};
    int r = 0;
    const auto ms = elapsed_ms([&] { r = ReceiveNBytes(master, master.ConnectSocket, buf, 9); });
    EXPECT_EQ(r, -1);
    EXPECT_LT(ms, 1500);
    EXPECT_FALSE(connected());
    EXPECT_EQ(master.LastError, k.error);
  }
}

// The peer takes no data, so once both buffers are full the socket stays
// unwritable: the send ends two seconds later and closes the connection.
TEST_F(TransferTest, SendToAPeerThatStopsReadingEndsAfterTwoSeconds) {
  FaultOptions opt;
  opt.rcvbuf = 4096;
  opt.lifetime_ms = 12000;
  FaultServer server([](ServerConn &c) { c.pause(12000); }, opt);
  connect(server);
  const int small = 4096;
  ::setsockopt(master.ConnectSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<std::uint8_t> big(16u << 20, 0x55);
  int r = 0;
  const auto ms = elapsed_ms([&] { r = SendNBytes(master, master.ConnectSocket, big.data(), static_cast<int>(big.size())); });
  EXPECT_EQ(r, -1);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 6000);
  EXPECT_FALSE(connected());
  EXPECT_EQ(master.LastError, ETIMEDOUT);
}

}  // namespace
}  // namespace qvx::test
