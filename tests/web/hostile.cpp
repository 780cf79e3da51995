#include "hostile.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;
enum Kind { Slowloris, Stream, Idle, Junk };
constexpr const char *kNames[] = {"slowloris", "stream", "idle", "junk"};

struct Client {
  Kind kind;
  int fd = -1;
  Clock::time_point next{};  // when it sends its next bytes
  bool sent_head = false;
};

int open_to(std::uint16_t port, Kind kind) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (kind == Stream) {
    // A small receive window, so the server's side fills soon when nothing is read.
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string &s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

}  // namespace

std::string HostileReport::summary() const {
  std::string s = "{";
  for (int k = 0; k < 4; ++k)
    s += std::string(k ? "," : "") + "\"" + kNames[k] + "\":{\"opened\":" + std::to_string(opened[k]) +
         ",\"closed_by_server\":" + std::to_string(closed[k]) + "}";
  return s + ",\"open_at_end\":" + std::to_string(open_at_end) + "}";
}

HostileReport run_hostile(const HostileOptions &o, std::atomic<bool> &ready, const std::atomic<bool> &stop) {
  HostileReport r;
  std::mt19937 rng(28);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(o.port) + "\r\n";
  const std::string cookie = o.cookie.empty() ? "" : "Cookie: " + o.cookie + "\r\n";
  std::vector<Client> clients(o.count);
  for (unsigned i = 0; i < o.count; ++i) clients[i].kind = static_cast<Kind>(i % 4);
  const auto end = Clock::now() + std::chrono::seconds(o.seconds);
  bool all_opened = false;
  std::vector<pollfd> pfds;
  std::string junk(600, '\0');
  char sink[4096];
  while (Clock::now() < end && !stop) {
    const auto now = Clock::now();
    bool opened_all = true;
    for (Client &c : clients) {
      if (c.fd < 0) {
        c.fd = open_to(o.port, c.kind);
        if (c.fd < 0) {
          opened_all = false;
          continue;
        }
        ++r.opened[c.kind];
        c.sent_head = false;
        c.next = now + std::chrono::milliseconds(20);  // once the connect is through
      }
      if (now < c.next) continue;
      bool ok = true;
      switch (c.kind) {
        case Slowloris:
          // The head never ends: one more byte of a header every half second.
          ok = c.sent_head ? send_all(c.fd, "x") : send_all(c.fd, "GET /api/state HTTP/1.1\r\n" + host + "X-Slow: ");
          c.next = now + std::chrono::milliseconds(500);
          break;
        case Stream:
          if (!c.sent_head) ok = send_all(c.fd, "GET /events HTTP/1.1\r\n" + host + cookie + "Accept: text/event-stream\r\n\r\n");
          c.next = now + std::chrono::seconds(3600);  // and then never reads
          break;
        case Idle:
          if (!c.sent_head) ok = send_all(c.fd, "GET /api/state HTTP/1.1\r\n" + host + cookie + "\r\n");
          c.next = now + std::chrono::seconds(3600);  // reads its answer, then sits on the connection
          break;
        case Junk:
          for (char &ch : junk) ch = static_cast<char>(rng());
          ok = send_all(c.fd, junk);
          c.next = now + std::chrono::milliseconds(300);
          break;
      }
      c.sent_head = c.sent_head || ok;
      if (!ok && errno != EAGAIN && errno != ENOTCONN) {
        close(c.fd);
        c.fd = -1;
        ++r.closed[c.kind];
      }
    }
    if (opened_all && !all_opened) {
      all_opened = true;
      ready = true;
    }
    pfds.clear();
    for (const Client &c : clients)
      if (c.fd >= 0) pfds.push_back({c.fd, static_cast<short>(POLLRDHUP | (c.kind == Stream ? 0 : POLLIN)), 0});
    poll(pfds.data(), pfds.size(), 20);
    std::size_t k = 0;
    for (Client &c : clients) {
      if (c.fd < 0) continue;
      const short ev = pfds[k++].revents;
      bool gone = (ev & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
      if (!gone && (ev & POLLIN)) {
        const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
        gone = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (gone) {
        close(c.fd);
        c.fd = -1;
        ++r.closed[c.kind];
      }
    }
  }
  // A stream the server dropped has its end queued behind what the client
  // never read: read it all now to find out.
  for (Client &c : clients) {
    if (c.fd < 0 || c.kind != Stream) continue;
    const auto drain_end = Clock::now() + std::chrono::milliseconds(300);
    for (;;) {
      pollfd p{c.fd, POLLIN, 0};
      if (Clock::now() > drain_end || poll(&p, 1, 100) <= 0) break;
      const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EAGAIN) continue;
      close(c.fd);
      c.fd = -1;
      ++r.closed[Stream];
      break;
    }
  }
  for (Client &c : clients)
    if (c.fd >= 0) {
      ++r.open_at_end;
      close(c.fd);
    }
  return r;
}

}  // namespace qvx::test
