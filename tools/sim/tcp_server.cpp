// TCP clients, each a stream of MBAP frames (--tcp) or RTU frames (--rtutcp),
// in one epoll loop: every client has its own buffers, so none waits on
// another's slowness, and a new client past the limit closes the one that
// has been quiet longest rather than being turned away. Thousands of clients
// cost nothing per wake-up but the ones that are ready or wait on a time.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fd_limit.hpp"
#include "listener.hpp"
#include "servers.hpp"
#include "stop.hpp"
#include "stream_peer.hpp"

namespace sim {

namespace {

// Ends an RTU frame of unknown length; a TCP stream has no character time.
constexpr auto kRtuSilence = std::chrono::milliseconds(20);
// Descriptors the simulator holds besides its clients: stdio, the listener,
// epoll, the responder's socketpair, with room to spare.
constexpr std::size_t kOwnDescriptors = 16;
constexpr int kBatch = 256;        // events taken per epoll_wait
constexpr int kAcceptsPerWake = 64;  // so a storm of connects does not starve the clients

// epoll reports with the poll(2) bit values; StreamPeer speaks those.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

struct Client {
  Client(int fd, Framing f, StreamPeer::Clock::time_point now) : peer(fd, f, kRtuSilence, true, now) {}
  StreamPeer peer;
  std::size_t index = 0;       // in Farm::all_
  bool in_epoll = false;
  std::uint32_t watched = 0;   // the events epoll has for it
  bool timed = false;          // in Farm::timed_: waits on a deadline
};

class Farm {
 public:
  Farm(int epfd, const Options &opt, std::size_t limit) : epfd_(epfd), opt_(opt), limit_(limit) {}

  StreamPeer::Clock::time_point next_deadline() const {
    auto d = StreamPeer::Clock::time_point::max();
    for (const Client *c : timed_) d = std::min(d, c->peer.deadline());
    return d;
  }

  void service(Client *c, short revents, Responder &r, StreamPeer::Clock::time_point now) {
    if (!c->peer.service(revents, r, now) || !track(c)) drop(c);
  }

  // Clients whose deadline passed, though nothing arrived for them.
  void service_due(Responder &r, StreamPeer::Clock::time_point now) {
    due_.clear();
    for (Client *c : timed_)
      if (c->peer.deadline() <= now) due_.push_back(c);
    for (Client *c : due_) service(c, 0, r, now);  // each drops only itself
  }

  // Takes the connections waiting on the listener.
  void accept_from(int lfd, Framing framing) {
    for (int k = 0; k < kAcceptsPerWake; ++k) {
      const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors after all: make room, the connection waits in the queue.
        if ((errno == EMFILE || errno == ENFILE) && !all_.empty()) drop_quietest();
        return;
      }
      if (all_.size() >= limit_) drop_quietest();
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Client>(fd, framing, StreamPeer::Clock::now());
      if (opt_.mutes(++accepted_)) c->peer.mute();
      c->index = all_.size();
      all_.push_back(std::move(c));
      if (!track(all_.back().get())) drop(all_.back().get());
    }
  }

 private:
  // Tells epoll what the client now waits for, and notes whether it waits on
  // a time; false when epoll cannot take it.
  bool track(Client *c) {
    const std::uint32_t want = static_cast<std::uint16_t>(c->peer.events());
    if (!c->in_epoll || c->watched != want) {
      epoll_event ev{};
      ev.events = want;
      ev.data.ptr = c;
      if (epoll_ctl(epfd_, c->in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->peer.fd(), &ev) != 0) return false;
      c->in_epoll = true;
      c->watched = want;
    }
    const bool timed = c->peer.deadline() != StreamPeer::Clock::time_point::max();
    if (timed && !c->timed) timed_.push_back(c);
    if (!timed && c->timed) unlist(c);
    c->timed = timed;
    return true;
  }

  void unlist(Client *c) {
    auto it = std::find(timed_.begin(), timed_.end(), c);
    if (it != timed_.end()) {
      *it = timed_.back();
      timed_.pop_back();
    }
  }

  void drop(Client *c) {
    if (c->timed) unlist(c);
    if (c->in_epoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, c->peer.fd(), nullptr);
    const std::size_t i = c->index;
    if (i != all_.size() - 1) {
      all_[i] = std::move(all_.back());
      all_[i]->index = i;
    }
    all_.pop_back();  // closes the descriptor
  }

  void drop_quietest() {
    auto it = std::min_element(all_.begin(), all_.end(), [](const auto &a, const auto &b) {
      return a->peer.last_heard() < b->peer.last_heard();
    });
    drop(it->get());
  }

  int epfd_;
  const Options &opt_;
  std::size_t limit_;
  std::uint64_t accepted_ = 0;
  std::vector<std::unique_ptr<Client>> all_;
  std::vector<Client *> timed_, due_;
};

// How many clients: --max-clients, or what the descriptors allow.
bool client_limit(const Options &opt, std::size_t &limit) {
  const std::size_t fds = raise_fd_limit();
  const std::size_t room = fds > kOwnDescriptors ? fds - kOwnDescriptors : 1;
  if (opt.max_clients == 0) return limit = room, true;
  if (opt.max_clients > room) {
    std::fprintf(stderr,
                 "quorvex-sim: --max-clients %zu needs %zu descriptors; the limit is %zu (raise the hard "
                 "limit, e.g. ulimit -Hn)\n",
                 opt.max_clients, opt.max_clients + kOwnDescriptors, fds);
    return false;
  }
  limit = opt.max_clients;
  return true;
}

}  // namespace

int serve_tcp(const Options &opt, Responder &r) {
  std::size_t limit = 0;
  if (!client_limit(opt, limit)) return 1;
  const bool rtu = opt.mode == Options::Mode::rtutcp;
  std::string where;
  const int lfd = open_listener(opt, SOCK_STREAM, where);
  if (lfd < 0) return 1;
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event lev{};
  lev.events = EPOLLIN;
  lev.data.ptr = nullptr;  // the listener; clients carry their Client
  if (epfd < 0 || epoll_ctl(epfd, EPOLL_CTL_ADD, lfd, &lev) != 0) {
    std::fprintf(stderr, "quorvex-sim: epoll: %s\n", std::strerror(errno));
    close(lfd);
    if (epfd >= 0) close(epfd);
    return 1;
  }
  std::printf("quorvex-sim: %s %s\n", rtu ? "serving RTU over TCP on" : "listening on", where.c_str());
  std::fflush(stdout);

  const Framing framing = rtu ? Framing::rtu : Framing::mbap;
  int rc = 0;
  {
    Farm farm(epfd, opt, limit);
    epoll_event events[kBatch];
    while (!should_stop()) {
      const int n = epoll_wait(epfd, events, kBatch, poll_timeout_ms(farm.next_deadline()));
      if (n < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "quorvex-sim: epoll_wait: %s\n", std::strerror(errno));
        rc = 1;
        break;
      }
      const auto now = StreamPeer::Clock::now();
      bool connecting = false;
      // Clients are dropped only here, each by its own event, and accepting
      // (which may drop the quietest) comes after the batch: no event of the
      // batch can point to a client already gone.
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) {
          connecting = true;
          continue;
        }
        farm.service(static_cast<Client *>(events[i].data.ptr), static_cast<short>(events[i].events), r, now);
      }
      farm.service_due(r, now);
      if (connecting) farm.accept_from(lfd, framing);
    }
  }  // the clients close
  close(epfd);
  close(lfd);
  return rc;
}

}  // namespace sim
