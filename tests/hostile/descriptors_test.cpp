// Connecting and disconnecting many times leaves the process holding no
// more descriptors than before: every path that opens one closes it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/master_state.hpp"
#include "hostile_server.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {
namespace {

int open_descriptors() {
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// A socket bound to 127.0.0.1 that does not listen: connects to its port
// are refused, and no other process can take the port meanwhile.
struct ClosedPort {
  ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd); }
  int fd;
  std::uint16_t port;
};

// Accepts every connection and, once the client has closed its side, resets
// it: a reset before the client looked would fail its connect, and a plain
// close would leave 10,000 connections in TIME_WAIT.
class ResettingListener {
 public:
  ResettingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd_, 512);
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        pollfd e{c, POLLIN, 0};
        std::uint8_t b;
        while (!stop_ && ::poll(&e, 1, 20) == 0) {
        }
        while (!stop_ && ::recv(c, &b, 1, MSG_DONTWAIT) > 0) {
        }
        reset_connection(c);
        ++accepted_;
      }
    });
  }
  ~ResettingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits (at most 10 s) until `n` connections have been taken and closed.
  bool wait_accepted(int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (accepted_ < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return accepted_ >= n;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class Descriptors : public FreshState {};

TEST_F(Descriptors, TenThousandTcpConnectsLeaveNoneBehind) {
  ResettingListener listener;
  ClosedPort closed;
  QuorvexNET::Quorvex q;
  const int at_start = open_descriptors();
  ASSERT_GT(at_start, 0);
  int connects = 0;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(q.ConnectIP("127.0.0.1", listener.port()), 1) << "connect " << i << " error " << master.LastError;
    ++connects;
    if (i % 10 == 0) {
      // A connect over a held connection, and a refused one, every so often.
      ASSERT_EQ(q.ConnectIP("127.0.0.1", listener.port()), 1);
      ++connects;
      ASSERT_EQ(q.ConnectIP("127.0.0.1", closed.port), 0);
    }
    q.Disconnect();
  }
  ASSERT_TRUE(listener.wait_accepted(connects));
  EXPECT_EQ(open_descriptors(), at_start);
}

TEST_F(Descriptors, TenThousandPortConnectsLeaveNoneBehind) {
  int master_fd = -1;
  int slave_fd = -1;
  char path[256] = {};
  ASSERT_EQ(::openpty(&master_fd, &slave_fd, path, nullptr, nullptr), 0);
  QuorvexNET::Quorvex q;
  const int at_start = open_descriptors();
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(q.ConnectPortPath(path, 115200), 1) << "connect " << i;
    if (i % 10 == 0) {
      // A connect over a held port, and one that cannot open, every so often.
      ASSERT_EQ(q.ConnectPortPath(path, 9600), 1);
      ASSERT_EQ(q.ConnectPortPath("/dev/no-such-tty", 9600), 0);
    }
    q.Disconnect();
  }
  EXPECT_EQ(open_descriptors(), at_start);
  ::close(slave_fd);
  ::close(master_fd);
}

}  // namespace
}  // namespace qvx::test
