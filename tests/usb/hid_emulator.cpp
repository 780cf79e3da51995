/*
 * A background thread plays the device end of a descriptor: it gathers 65-byte requests, checks
 * their layout, reads or writes a register table and sends the reply. The tests set up registers,
 * skipped requests and delays, and later collect the requests and faults, through methods that
 * share one mutex with that thread. Layout errors are stored as text instead of failing a test on
 * the spot. Delayed replies wait in a list that the thread goes through before each poll.
 */
#include "hid_emulator.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvx::test {

// The thread starts during construction, so each member run() uses must be declared ahead of
// thread_.
HidEmulator::HidEmulator(int fd, bool stream) : fd_(fd), stream_(stream), thread_([this] { run(); }) {}

// The join comes before the close, so the thread never polls a closed descriptor. Replies still
// waiting are dropped.
HidEmulator::~HidEmulator() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void HidEmulator::set_reg(std::uint16_t a, std::uint16_t v) {
  std::lock_guard<std::mutex> g(mu_);
  table_[a] = v;
}
std::uint16_t HidEmulator::reg(std::uint16_t a) {
  std::lock_guard<std::mutex> g(mu_);
  return table_[a];
}
// Indexes count from zero over all requests received, malformed ones included. An ignored write
// still changes the table; only its reply is withheld.
void HidEmulator::ignore_request(std::size_t index) {
  std::lock_guard<std::mutex> g(mu_);
  ignored_.insert(index);
}
// The reply buffer holds 64 bytes, so n must not exceed that; 0 suppresses read replies.
void HidEmulator::set_read_reply_bytes(std::size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  read_reply_bytes_ = n;
}
void HidEmulator::delay_reply(std::size_t index, int ms) {
  std::lock_guard<std::mutex> g(mu_);
  delays_[index] = ms;
}
std::size_t HidEmulator::replies_sent() {
  std::lock_guard<std::mutex> g(mu_);
  return replies_;
}
std::vector<HidEmulator::Report> HidEmulator::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}
std::vector<std::string> HidEmulator::faults() {
  std::lock_guard<std::mutex> g(mu_);
  return faults_;
}

void HidEmulator::run() {
  std::uint8_t buf[256];
  std::size_t have = 0;
  while (!stop_) {
    send_due_replies();
    pollfd p{fd_, POLLIN, 0};
    // The 5 ms limit lets the loop notice stop_ and due replies while no request arrives.
    if (::poll(&p, 1, 5) <= 0) continue;
    // A stream may split a request, say 40 bytes and then 25; asking only for the missing bytes
    // leaves the next request unread. Otherwise one read is one request, and the larger buffer
    // lets an overlong one show its length.
    const ssize_t n = stream_ ? ::read(fd_, buf + have, 65 - have) : ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The link's end was closed; wait to be stopped.
      while (!stop_) ::usleep(5000);
      return;
    }
    if (!stream_) {
      serve(buf, static_cast<std::size_t>(n));
      continue;
    }
    have += static_cast<std::size_t>(n);
    if (have == 65) {
      serve(buf, have);
      have = 0;
    }
  }
}

// The caller must hold mu_, as serve() does for the whole request.
void HidEmulator::check(bool ok, std::size_t index, const std::string &what) {
  if (!ok) faults_.push_back("request " + std::to_string(index) + ": " + what);
}

void HidEmulator::serve(const std::uint8_t *req, std::size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  const std::size_t index = requests_.size();
  current_ = index;
  Report r{};
  std::memcpy(r.data(), req, n < r.size() ? n : r.size());
  requests_.push_back(r);
  check(n == 65, index, "request of " + std::to_string(n) + " bytes, not 65");
  if (n != 65 || !check_header(r, index)) return;
  if (r[10] == 0x12) answer_read(r, index);
  else if (r[10] == 0x0E) answer_write(r, index);
  else check(false, index, "unknown operation code " + std::to_string(r[10]));
}

bool HidEmulator::check_header(const Report &r, std::size_t index) {
  static constexpr std::uint8_t fixed[] = {0x00, 0x01, 0x10, 0x01, 0x01};
  bool ok = std::memcmp(r.data(), fixed, sizeof fixed) == 0 && r[6] == 0x01 && r[7] == 0x00 && r[8] == 0x46;
  check(ok, index, "fixed header bytes");
  check(r[9] + 4 == r[5], index, "inner length is not the outer length minus 4");
  return ok && r[9] + 4 == r[5];
}

void HidEmulator::answer_read(const Report &r, std::size_t index) {
  const std::size_t c = r[14];
  check(r[11] == 0 && r[12] == 0 && r[13] == 0, index, "read bytes 11 to 13 not zero");
  check(c >= 1 && c <= 18, index, "read count " + std::to_string(c));
  // Eighteen records of three bytes after the 10-byte header fill the 64-byte reply exactly.
  if (c < 1 || c > 18) return;
  check(r[5] == 2 * c + 9, index, "read outer length");
  const std::uint16_t first = static_cast<std::uint16_t>(r[15] << 8 | r[16]);
  std::uint8_t reply[64] = {};
  std::memcpy(reply, &r[1], 10);  // echo of the header; the link does not look at it
  for (std::size_t i = 0; i < c; ++i) {
    const std::uint16_t a = static_cast<std::uint16_t>(r[15 + 2 * i] << 8 | r[16 + 2 * i]);
    check(a == static_cast<std::uint16_t>(first + i), index, "read address " + std::to_string(i) + " not consecutive");
    reply[10 + 3 * i] = static_cast<std::uint8_t>(table_[a] >> 8);
    reply[11 + 3 * i] = static_cast<std::uint8_t>(table_[a]);
    reply[12 + 3 * i] = kRecordFiller;
  }
  // With two registers the outer length is 13 and the addresses occupy bytes 15 to 18, so the
  // padding starts at 19.
  for (std::size_t j = 15 + 2 * c; j < 65; ++j) check(r[j] == 0, index, "read byte " + std::to_string(j) + " after the message not zero");
  if (ignored_.count(index) == 0) send_reply(reply, read_reply_bytes_);
}

void HidEmulator::answer_write(const Report &r, std::size_t index) {
  // Seven bytes plus three per register: 7, 10 and 13 mean zero, one and two registers.
  const bool whole = r[5] >= 7 && (r[5] - 7) % 3 == 0 && (r[5] - 7) / 3 <= 2;
  check(whole, index, "write outer length " + std::to_string(r[5]));
  if (!whole) return;
  const std::size_t c = (r[5] - 7) / 3;
  const std::uint16_t first = static_cast<std::uint16_t>(r[11] << 8 | r[12]);
  for (std::size_t i = 0; i < c; ++i) {
    check(r[15 + 3 * i] == 0, index, "write record " + std::to_string(i) + " third byte not zero");
    table_[static_cast<std::uint16_t>(first + i)] = static_cast<std::uint16_t>(r[13 + 3 * i] << 8 | r[14 + 3 * i]);
  }
  for (std::size_t j = 13 + 3 * c; j < 65; ++j) check(r[j] == 0, index, "write byte " + std::to_string(j) + " after the message not zero");
  if (ignored_.count(index) == 0) send_reply(&r[1], 64);
}

void HidEmulator::send_reply(const std::uint8_t *data, std::size_t n) {
  if (n == 0) return;
  const auto d = delays_.find(current_);
  if (d != delays_.end()) {
    // The bytes are copied because data points into a buffer that is gone once serve() returns.
    late_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(d->second), {data, data + n}});
    return;
  }
  while (::write(fd_, data, n) < 0 && errno == EINTR) {
  }
  ++replies_;
}

void HidEmulator::send_due_replies() {
  std::lock_guard<std::mutex> g(mu_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = late_.begin(); it != late_.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    while (::write(fd_, it->bytes.data(), it->bytes.size()) < 0 && errno == EINTR) {
    }
    ++replies_;
    it = late_.erase(it);
  }
}

}  // namespace qvx::test
