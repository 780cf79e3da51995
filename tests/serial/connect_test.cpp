// Opening a port: the line settings it leaves, the master state it changes,
// and that a failure holds no descriptor.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include "core/master_state.hpp"
#include "platform/platform.hpp"
#include "serial/line_rate.hpp"
#include "serial/serial_fixture.hpp"

namespace qvx::test {
namespace {

// Leaves the tty as a careless earlier program might: cooked, echoing,
// translating, with flow control and a wrong rate.
void dirty(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  t.c_iflag |= IXON | IXOFF | ICRNL | INLCR | INPCK | ISTRIP | BRKINT;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  t.c_cflag = (t.c_cflag & ~(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  ::cfsetspeed(&t, B1200);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  ::close(fd);
}

using SerialConnect = FreshState;

TEST_F(SerialConnect, LeavesRaw8N1AtTheRequestedRate) {
  auto pair = PtyPair::open();
  ASSERT_NE(pair, nullptr);
  QuorvexNET::Quorvex q;
  // Rates with a termios name and rates without one.
  for (std::uint32_t baud : {9600u, 19200u, 115200u, 250000u, 31250u, 1u}) {
    SCOPED_TRACE(baud);
    dirty(pair->a());
    ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), baud), 1);
    termios t{};
    ASSERT_EQ(::tcgetattr(master.PortHandle, &t), 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL), tcflag_t{CS8 | CREAD | CLOCAL});
    std::uint32_t out = 0, in = 0;
    ASSERT_TRUE(line_rates(master.PortHandle, &out, &in));
    EXPECT_EQ(out, baud);
    EXPECT_EQ(in, baud);
    q.Disconnect();
  }
}

TEST_F(SerialConnect, SelectsTheSerialLinkAndRestartsTheReadCycle) {
  auto pair = PtyPair::open();
  ASSERT_NE(pair, nullptr);
  // USB was selected, a TCP socket is held, a read cycle was half done on 4.
  select_link(master, LinkKind::Usb);
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  master.ConnectSocket = sock;

  QuorvexNET::Quorvex q;
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  EXPECT_GE(master.PortHandle, 0);
  EXPECT_EQ(selected_link_kind(), LinkKind::Serial);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(master.ConnectSocket, sock);  // left alone; Disconnect closes both
}

TEST_F(SerialConnect, FailureHoldsNothingAndKeepsTheSelectedLink) {
  auto pair = PtyPair::open();
  ASSERT_NE(pair, nullptr);
  struct Case {
    const char *what;
    std::string path;
    std::uint32_t baud;
  };
  const Case cases[] = {
      {"not a tty: the line set-up fails", "/dev/null", 9600},
      {"rate 0 is a hang-up, no rate", pair->a(), 0},
      {"no such device", "/dev/nonexistent-tty-quorvex", 9600},
      {"empty path", "", 9600},
  };
  QuorvexNET::Quorvex q;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    select_link(master, LinkKind::Tcp);  // TCP selected
    master.mbstate = 1;
    master.CodeMBReadCmd = 4;
    const int fds = open_fd_count();
    EXPECT_EQ(q.ConnectPortPath(c.path.c_str(), c.baud), 0);
    EXPECT_EQ(master.PortHandle, platform::kNoHandle);
    EXPECT_EQ(selected_link_kind(), LinkKind::Tcp);
    EXPECT_EQ(master.mbstate, 1);
    EXPECT_EQ(master.CodeMBReadCmd, 4);
    EXPECT_EQ(open_fd_count(), fds);
  }
  EXPECT_EQ(q.ConnectPortPath(nullptr, 9600), 0);
}

TEST_F(SerialConnect, ConnectWhileHeldClosesTheHeldPort) {
  auto pair = PtyPair::open();
  ASSERT_NE(pair, nullptr);
  QuorvexNET::Quorvex q;
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  const int fds = open_fd_count();
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  EXPECT_EQ(open_fd_count(), fds);
  ASSERT_EQ(q.ConnectPortPath(pair->b().c_str(), 115200), 1);
  EXPECT_EQ(open_fd_count(), fds);
  // A failed open has closed the held port too: nothing is held after it.
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  EXPECT_EQ(q.ConnectPortPath("/dev/null", 9600), 0);
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  EXPECT_EQ(open_fd_count(), fds - 1);
  // No path at all is refused at once and the held port stays, as ConnectIP
  // keeps its socket for text that is no address.
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  const platform::DevHandle held = master.PortHandle;
  for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(q.ConnectPortPath(bad, 9600), 0);
    EXPECT_EQ(master.PortHandle, held);
    EXPECT_EQ(open_fd_count(), fds);
  }
}

using SerialConnected = SerialLine;

// Bytes that were waiting before a connect belong to no request of it: the
// connect discards them.
TEST_F(SerialConnected, ConnectDiscardsQueuedBytes) {
  peer->send({0x11, 0x22, 0x33});
  ASSERT_TRUE(pair->wait_queued_at_a(3, 5000));
  ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 9600), 1);
  std::uint8_t buf[3] = {};
  EXPECT_EQ(platform::serial_read(master.PortHandle, buf, 3), 0u);
}

}  // namespace
}  // namespace qvx::test
