// The silence before a request, as a line monitor sees it: two pty pairs
// joined by a relay that passes each byte on at the line's pace (a bare pty
// moves them at once) and stamps the time of every byte. A request
// never starts before 3.5 characters (1.75 ms above 19,200 baud) after the
// last byte on the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvex/quorvex.hpp"
#include "serial/tty_peer.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"

namespace qvx::test {
namespace {

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class LineMonitor {
 public:
  struct Byte {
    bool to_device;   // from the master's end to the device's
    std::int64_t us;  // when the relay passed it on
  };
  explicit LineMonitor(std::int64_t char_us) : char_us_(char_us) {
    ok_ = open_raw_pty(&m_[0], &s_[0], &path_[0]) && open_raw_pty(&m_[1], &s_[1], &path_[1]) && ::pipe(stop_) == 0;
    if (ok_) thread_ = std::thread([this] { relay(); });
  }
  ~LineMonitor() {
    if (thread_.joinable()) {
      const char x = 0;
      (void)!::write(stop_[1], &x, 1);
      thread_.join();
    }
    for (int fd : {m_[0], m_[1], s_[0], s_[1], stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }
  const std::string &master_path() const { return path_[0]; }
  const std::string &device_path() const { return path_[1]; }
  std::vector<Byte> bytes() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }

 private:
  void relay() {
    for (;;) {
      pollfd p[3] = {{stop_[0], POLLIN, 0}, {m_[0], POLLIN, 0}, {m_[1], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[0].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if ((p[i + 1].revents & POLLIN) == 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::read(m_[i], buf, sizeof buf);
        if (n <= 0) continue;
        // Each byte on its own, once it has crossed the wire, stamped as it goes on.
        for (ssize_t k = 0; k < n; ++k) {
          next_[i] = std::max(next_[i], now_us()) + char_us_;
          std::this_thread::sleep_for(std::chrono::microseconds(next_[i] - now_us()));
          while (::write(m_[1 - i], buf + k, 1) != 1) {
          }
          std::lock_guard<std::mutex> g(mu_);
          log_.push_back({i == 0, now_us()});
        }
      }
    }
  }
  std::int64_t char_us_;
  std::int64_t next_[2] = {0, 0};
  bool ok_ = false;
  int m_[2] = {-1, -1}, s_[2] = {-1, -1}, stop_[2] = {-1, -1};
  std::string path_[2];
  std::thread thread_;
  std::mutex mu_;
  std::vector<Byte> log_;
};

// The shortest pause between the end of a byte the device sent and the
// start of the master's next request (its first byte is stamped once it has
// crossed, one character after it began).
std::int64_t shortest_silence(const std::vector<LineMonitor::Byte> &log, std::int64_t char_us, int *requests) {
  std::int64_t shortest = INT64_MAX;
  *requests = 0;
  for (std::size_t i = 1; i < log.size(); ++i) {
    if (log[i].to_device && !log[i - 1].to_device) {
      shortest = std::min(shortest, log[i].us - char_us - log[i - 1].us);
      ++*requests;
    }
  }
  return shortest;
}

class Silence : public FreshState, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(Silence, ARequestWaitsForThreeAndAHalfCharactersAfterTheLastByte) {
  const std::uint32_t baud = GetParam();
  const std::int64_t char_us = 11LL * 1000000 / baud;
  LineMonitor line(char_us);
  ASSERT_TRUE(line.ok());
  QuorvexNET::Quorvex q;
  ASSERT_EQ(q.SetLineFormat(8, 'E', 1), 1);  // 11 bits a character
  ASSERT_EQ(q.ConnectPortPath(line.master_path().c_str(), baud), 1);
  TtyPeer device(line.device_path());
  ASSERT_TRUE(device.ok());
  std::atomic<bool> done{false};
  // A device that answers every read at once.
  std::thread answers([&] {
    while (!done) {
      const Bytes req = device.take(8, 50);
      if (req.size() < 8) continue;
      if (req[1] == 3) device.send(with_crc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
      else device.send(req);  // a write's echo is its acknowledgement
    }
  });
  q.SetQuickWrites(true);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(q.RefreshRead(1, 0, 2), 0);
    ASSERT_EQ(q.RefreshRead(1, 0, 2), 2);
    ASSERT_EQ(q.WriteReg(1, 5, static_cast<std::uint16_t>(i)), 2);  // at once after the reply
  }
  done = true;
  answers.join();
  int requests = 0;
  const std::int64_t shortest = shortest_silence(line.bytes(), char_us, &requests);
  EXPECT_GE(requests, 19);
  const std::int64_t need_us = baud > 19200 ? 1750 : 35LL * 11 * 1000000 / 10 / baud;
  EXPECT_GE(shortest, need_us) << "at " << baud << " baud";
  EXPECT_LT(shortest, need_us + 30000) << "waited far longer than it must";
}

INSTANTIATE_TEST_SUITE_P(Rates, Silence, testing::Values(9600u, 19200u, 115200u));

}  // namespace
}  // namespace qvx::test
