// A farm of Modbus TCP devices behind one loopback port, for the tests of
// many masters: every accepted connection is a device of its own, whose
// holding register a holds (index * 7919 + a) & 0xFFFF, index being the
// order it was accepted in. Chosen devices misbehave: silent (they read and
// never answer), late by some milliseconds, dribbling their reply a byte at
// a time, or closing after the request. One thread, epoll, every client's
// bytes buffered apart, so no device holds up another.
//
//   farm_server [--silent I,J] [--late I:MS] [--dribble I:MS] [--close I] [--seconds N]
//
// Prints "farm: listening on 127.0.0.1:PORT" and serves until --seconds pass.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Behaviour {
  std::set<int> silent, close_after;
  std::map<int, int> late_ms, dribble_ms;
};

struct Conn {
  int fd = -1;
  int index = 0;
  std::vector<std::uint8_t> in, out;
  std::size_t out_at = 0;
  Clock::time_point send_at{};   // late replies wait for this
  int dribble_ms = 0;            // > 0: one byte per this many ms
  bool closing = false;
};

std::uint16_t value(int index, std::uint32_t a) { return static_cast<std::uint16_t>((index * 7919u + a) & 0xFFFFu); }

// The reply to one MBAP request (any function but 3 gets exception 01).
std::vector<std::uint8_t> reply(int index, const std::uint8_t *f, std::size_t n) {
  std::vector<std::uint8_t> r(f, f + 7);
  const std::uint8_t fc = n > 7 ? f[7] : 0;
  if (fc == 3 && n >= 12) {
    const unsigned start = (f[8] << 8) | f[9], count = (f[10] << 8) | f[11];
    if (count >= 1 && count <= 125) {
      r.push_back(3);
      r.push_back(static_cast<std::uint8_t>(count * 2));
      for (unsigned i = 0; i < count; ++i) {
        const std::uint16_t v = value(index, start + i);
        r.push_back(static_cast<std::uint8_t>(v >> 8));
        r.push_back(static_cast<std::uint8_t>(v));
      }
    } else {
      r.insert(r.end(), {0x83, 3});
    }
  } else {
    r.insert(r.end(), {static_cast<std::uint8_t>(fc | 0x80), 1});
  }
  const std::size_t len = r.size() - 6;
  r[4] = static_cast<std::uint8_t>(len >> 8);
  r[5] = static_cast<std::uint8_t>(len);
  return r;
}

std::set<int> list_of(const char *s) {
  std::set<int> out;
  for (char *end = nullptr; *s; s = *end ? end + 1 : end) out.insert(static_cast<int>(std::strtol(s, &end, 10)));
  return out;
}

void pair_of(const char *s, std::map<int, int> &into) {
  char *end = nullptr;
  const int i = static_cast<int>(std::strtol(s, &end, 10));
  into[i] = *end == ':' ? std::atoi(end + 1) : 0;
}

// Sends what is due; false when the connection is to go.
bool flush(Conn &c, Clock::time_point now) {
  while (c.out_at < c.out.size() && now >= c.send_at) {
    const std::size_t n = c.dribble_ms > 0 ? 1 : c.out.size() - c.out_at;
    const ssize_t w = ::send(c.fd, c.out.data() + c.out_at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) return errno == EAGAIN || errno == EINTR;
    c.out_at += static_cast<std::size_t>(w);
    if (c.dribble_ms > 0) c.send_at = now + std::chrono::milliseconds(c.dribble_ms);
  }
  if (c.out_at == c.out.size()) {
    c.out.clear();
    c.out_at = 0;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Behaviour b;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--silent") b.silent = list_of(argv[i + 1]);
    else if (opt == "--close") b.close_after = list_of(argv[i + 1]);
    else if (opt == "--late") pair_of(argv[i + 1], b.late_ms);
    else if (opt == "--dribble") pair_of(argv[i + 1], b.dribble_ms);
    else if (opt == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(lfd, 4096) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    std::perror("farm");
    return 1;
  }
  std::printf("farm: listening on 127.0.0.1:%u\n", unsigned{ntohs(addr.sin_port)});
  std::fflush(stdout);

  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{EPOLLIN, {.ptr = nullptr}};
  ::epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::map<int, std::unique_ptr<Conn>> conns;
  int accepted = 0;
  const auto stop_at = Clock::now() + std::chrono::seconds(seconds);
  epoll_event events[256];
  while (Clock::now() < stop_at) {
    const int n = ::epoll_wait(ep, events, 256, 5);
    const auto now = Clock::now();
    for (int k = 0; k < n; ++k) {
      if (events[k].data.ptr == nullptr) {
        for (int fd; (fd = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          const int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          auto c = std::make_unique<Conn>();
          c->fd = fd;
          c->index = accepted++;
          epoll_event cev{EPOLLIN, {.ptr = c.get()}};
          ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
          conns[fd] = std::move(c);
        }
        continue;
      }
      Conn &c = *static_cast<Conn *>(events[k].data.ptr);
      std::uint8_t buf[4096];
      const ssize_t r = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        c.closing = true;
        continue;
      }
      if (r > 0) c.in.insert(c.in.end(), buf, buf + r);
      while (c.in.size() >= 7) {
        const std::size_t whole = 6 + ((std::size_t{c.in[4]} << 8) | c.in[5]);
        if (c.in.size() < whole) break;
        if (b.close_after.count(c.index)) c.closing = true;
        if (!b.silent.count(c.index) && !c.closing) {
          const std::vector<std::uint8_t> rep = reply(c.index, c.in.data(), whole);
          c.out.insert(c.out.end(), rep.begin(), rep.end());
          const auto late = b.late_ms.find(c.index);
          c.send_at = now + std::chrono::milliseconds(late != b.late_ms.end() ? late->second : 0);
          const auto dribble = b.dribble_ms.find(c.index);
          c.dribble_ms = dribble != b.dribble_ms.end() ? dribble->second : 0;
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(whole));
      }
    }
    for (auto it = conns.begin(); it != conns.end();) {
      Conn &c = *it->second;
      if (c.closing || !flush(c, now)) {
        ::close(c.fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  return 0;
}
