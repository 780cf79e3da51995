// ConnectIP on loopback: refused, never accepted, bad address text, and what
// a successful connect does to the master state.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

using ConnectTest = TcpTest;

TEST_F(ConnectTest, RefusedConnectFailsAtOnceAndLeavesTheSelection) {
  const std::uint16_t port = closed_port();
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.ConnectIP("127.0.0.1", port); });
  EXPECT_EQ(r, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_FALSE(connected());
  EXPECT_TRUE(master.IsSerialUse);
  EXPECT_EQ(master.LastError, ECONNREFUSED);
  EXPECT_EQ(q.LastOsError(), ECONNREFUSED);
}

TEST_F(ConnectTest, ConnectNeverAcceptedEndsWithTheTwoSecondWait) {
  FullBacklog full;
  ASSERT_TRUE(full.ok());
  std::uint16_t r = 9;
  const auto ms = elapsed_ms([&] { r = q.ConnectIP("127.0.0.1", full.port()); });
  EXPECT_EQ(r, 0);
  EXPECT_GE(ms, 1800);
  EXPECT_LT(ms, 4000);
  EXPECT_FALSE(connected());
  EXPECT_TRUE(master.IsSerialUse);
  EXPECT_EQ(master.LastError, EINPROGRESS);  // the attempt was still under way
  EXPECT_EQ(q.LastOsError(), ETIMEDOUT);
}

// Each of these would reach the listening server if it were taken for an
// address (inet_aton reads "127.1" and "2130706433" as 127.0.0.1).
TEST_F(ConnectTest, TextThatIsNotADottedAddressIsRefusedAtOnce) {
  FaultServer server([](ServerConn &) {});
  const char *const texts[] = {nullptr,       "",          "localhost",        "127.1",
                               "2130706433",  "0x7f.0.0.1", "127.0.0.01",       "127.0.0.1 ",
                               " 127.0.0.1",  "127.0.0.1:1", "127.0.0.1.1",     "127..0.1",
                               "256.0.0.1",   "127.0.0.1000", "127.0.0.-1"};
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "(null)");
    EXPECT_EQ(q.ConnectIP(text, server.port()), 0);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(master.IsSerialUse);
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ConnectTest, ConnectSelectsTcpAndRestartsTheReadCycle) {
  FaultServer server([](ServerConn &c) { c.peer_closed(5000); });
  // The far end of a pipe tells whether the held end was closed; checking the
  // descriptor number itself races with the server thread reusing it.
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  const int port_fd = pipefd[1];
  const int far_end = pipefd[0];
  master.PortHandle = port_fd;  // a serial port left open by an earlier connect
  select_link(master, LinkKind::Usb);
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;

  connect(server);
  EXPECT_FALSE(master.IsSerialUse);
  EXPECT_TRUE(master.IsUsbUse);  // left as it was
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(master.PortHandle, port_fd);

  q.Disconnect();  // closes both what the serial and the TCP connect left
  EXPECT_FALSE(connected());
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  char byte;
  EXPECT_EQ(::read(far_end, &byte, 1), 0);  // end of file: no writer is left
  ::close(far_end);
  EXPECT_FALSE(master.IsSerialUse);
}

TEST_F(ConnectTest, ConnectWhileConnectedClosesTheHeldSocket) {
  std::atomic<bool> first_closed{false};
  FaultServer server([&](ServerConn &c) {
    if (c.index() == 0) first_closed = c.peer_closed(5000);
    else c.peer_closed(5000);
  });
  connect(server);
  connect(server);
  for (int i = 0; i < 100 && !(first_closed && server.accepted() == 2); ++i) ::usleep(20000);
  EXPECT_TRUE(first_closed);
  EXPECT_EQ(server.accepted(), 2);
}

}  // namespace
}  // namespace qvx::test
