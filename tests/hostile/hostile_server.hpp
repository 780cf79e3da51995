// A Modbus TCP server on 127.0.0.1 (ephemeral port) that answers each
// request as the test scripts it: with garbage, a broken header, a flood of
// stale replies, a reset part-way through, or a proper reply. One connection
// at a time, on its own thread; it stops with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvx::test {

struct Request {
  std::vector<std::uint8_t> frame;  // MBAP header, unit, PDU
  std::uint8_t fc() const { return frame[7]; }
  std::uint16_t start() const { return static_cast<std::uint16_t>(frame[8] << 8 | frame[9]); }
  std::uint16_t count() const { return static_cast<std::uint16_t>(frame[10] << 8 | frame[11]); }
};

// The proper reply: a read gets register a = a * 3 + 1 (ascending address
// order), a write its echo.
std::vector<std::uint8_t> proper_reply(const Request &req);
std::uint16_t proper_value(std::uint16_t address);

class HostileServer {
 public:
  enum class After : std::uint8_t { Keep, Close, Reset };
  // Writes whatever it likes to `fd` and says what becomes of the connection.
  using Answer = std::function<After(int fd, const Request &)>;

  HostileServer();
  ~HostileServer();
  std::uint16_t port() const { return port_; }

  // The answer to the next request; without one, requests get proper replies.
  void next(Answer a);
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

  // Helpers for answers.
  static bool send_all(int fd, const std::uint8_t *p, std::size_t n);
  static bool send_all(int fd, const std::vector<std::uint8_t> &b) { return send_all(fd, b.data(), b.size()); }

 private:
  void run();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::deque<Answer> answers_;
  std::thread thread_;
};

// Closes with an RST instead of a FIN.
void reset_connection(int fd);

}  // namespace qvx::test
