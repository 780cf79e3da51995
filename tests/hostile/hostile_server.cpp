/*
 * Accepts loopback connections on a background thread and answers their requests one by one, with
 * the next queued answer or else a proper reply. The test thread fills the queue under a mutex,
 * while the server thread empties it and runs the answers. What an answer returns decides whether
 * the connection is read again, closed or reset. Waits for input are cut into short polls, so that
 * the destructor can join the thread soon after setting the stop flag.
 */
#include "hostile_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qvx::test {
namespace {

constexpr int kPollMs = 20;
// A test never takes longer than this; the thread then gives up by itself.
constexpr auto kLifetime = std::chrono::seconds(120);

// Reads exactly n bytes, polling so that stop() is noticed. False on EOF,
// error or stop.
bool read_exact(int fd, std::uint8_t *p, std::size_t n, const std::atomic<bool> &stop) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    const int r = ::poll(&pf, 1, kPollMs);
    // Checked before the poll's result, so a stop wins even when bytes are waiting.
    if (stop.load()) return false;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) continue;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::uint16_t proper_value(std::uint16_t address) { return static_cast<std::uint16_t>(address * 3u + 1u); }

// The first 8 bytes come from the request, which keeps its transaction id, unit and function code;
// the length is rewritten last, once the size is known. A read of 10 registers gives 29 bytes and
// length 23, a write 12 bytes and length 6.
std::vector<std::uint8_t> proper_reply(const Request &req) {
  std::vector<std::uint8_t> out;
  out.reserve(9 + 2 * std::size_t{req.count()});
  for (std::size_t i = 0; i < 8; ++i) out.push_back(req.frame[i]);
  if (req.fc() == 3 || req.fc() == 4) {
    const std::uint16_t n = req.count();
    out.push_back(static_cast<std::uint8_t>(2 * n));
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::uint16_t v = proper_value(static_cast<std::uint16_t>(req.start() + i));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  } else {
    for (std::size_t i = 8; i < 12; ++i) out.push_back(req.frame[i]);
  }
  const std::size_t length = out.size() - 6;
  out[4] = static_cast<std::uint8_t>(length >> 8);
  out[5] = static_cast<std::uint8_t>(length);
  return out;
}

void reset_connection(int fd) {
  // Lingering for zero seconds makes close drop unsent data and send an RST.
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

bool HostileServer::send_all(int fd, const std::uint8_t *p, std::size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, a client that has hung up would end the test process with SIGPIPE
    // instead of a failed send.
    const ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
    if (s < 0 && errno == EINTR) continue;
    if (s <= 0) return false;
    p += s;
    n -= static_cast<std::size_t>(s);
  }
  return true;
}

HostileServer::HostileServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the system pick a free one, which getsockname then reads back. On failure port()
  // stays 0 and no thread starts.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  // The thread polls the listening socket, so it must end before that is closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HostileServer::next(Answer a) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(std::move(a));
}

void HostileServer::run() {
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (!stop_.load() && std::chrono::steady_clock::now() < end) {
    pollfd pf{listen_fd_, POLLIN, 0};
    if (::poll(&pf, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    serve(fd);
  }
}

void HostileServer::serve(int fd) {
  for (;;) {
    Request req;
    req.frame.resize(7);
    if (!read_exact(fd, req.frame.data(), 7, stop_)) break;
    // The length counts from the unit byte, which is already read: length 6 makes a 12-byte frame
    // with 5 bytes still to come.
    const std::size_t length = static_cast<std::size_t>(req.frame[4] << 8 | req.frame[5]);
    if (length < 2) break;
    req.frame.resize(6 + length);
    // Frames under 12 bytes end the connection, since start(), count() and the write echo read up
    // to byte 11.
    if (!read_exact(fd, req.frame.data() + 7, length - 1, stop_) || req.frame.size() < 12) break;
    Answer answer;
    {
      // Held only to take the answer, so next() isn't blocked while a slow one runs.
      std::lock_guard<std::mutex> lock(mu_);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    const After after = answer ? answer(fd, req) : (send_all(fd, proper_reply(req)) ? After::Keep : After::Close);
    if (after == After::Reset) {
      reset_connection(fd);
      // The descriptor is already closed here; breaking out would close it twice.
      return;
    }
    if (after == After::Close) break;
  }
  ::close(fd);
}

}  // namespace qvx::test
