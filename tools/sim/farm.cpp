#include "farm.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stop.hpp"

namespace sim {

namespace {

// Ends an RTU frame of unknown length; a TCP stream has no character time.
constexpr auto kRtuSilence = std::chrono::milliseconds(20);
constexpr int kBatch = 256;  // events taken per epoll_wait

// epoll reports with the poll(2) bit values; StreamPeer speaks those.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP);

PeerTiming timing_for(const Options &opt) {
  PeerTiming t;
  t.end_silence = kRtuSilence;
  t.char_gap = std::chrono::milliseconds(opt.gap_limit_ms);
  return t;
}

}  // namespace

struct Client {
  Client(std::unique_ptr<Channel> ch, Framing f, const PeerTiming &t, StreamPeer::Clock::time_point now)
      : peer(std::move(ch), f, t, now) {}
  StreamPeer peer;
  std::size_t index = 0;  // in Farm::all_
  bool in_epoll = false;
  std::uint32_t watched = 0;  // the events epoll has for it
  bool timed = false;         // in Farm::timed_: waits on a deadline
};

Farm::Farm(int epfd, const Options &opt, Framing framing, std::size_t limit, const ChannelMaker &make_channel)
    : epfd_(epfd), framing_(framing), limit_(limit), make_channel_(make_channel), timing_(timing_for(opt)) {}

Farm::~Farm() = default;  // the clients close

void Farm::adopt(int fd, bool muted) {
  if (all_.size() >= limit_) drop_quietest();
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::unique_ptr<Channel> ch = make_channel_(fd);
  if (!ch) return;  // the maker closed it
  auto c = std::make_unique<Client>(std::move(ch), framing_, timing_, StreamPeer::Clock::now());
  if (muted) c->peer.mute();
  c->index = all_.size();
  all_.push_back(std::move(c));
  if (!track(all_.back().get())) drop(all_.back().get());
}

int Farm::run(Responder &r, int wake_fd, const std::function<void()> &on_wake) {
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = nullptr;  // clients carry their Client
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wake_fd, &wake) != 0) {
    std::fprintf(stderr, "quorvex-sim: epoll: %s\n", std::strerror(errno));
    return 1;
  }
  epoll_event events[kBatch];
  while (!should_stop()) {
    const int n = epoll_wait(epfd_, events, kBatch, poll_timeout_ms(next_deadline()));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvex-sim: epoll_wait: %s\n", std::strerror(errno));
      return 1;
    }
    const auto now = StreamPeer::Clock::now();
    bool woken = false;
    // Clients are dropped only here, each by its own event, and new ones
    // (which may drop the quietest) come after the batch: no event of the
    // batch can point to a client already gone.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        woken = true;
        continue;
      }
      service(static_cast<Client *>(events[i].data.ptr), static_cast<short>(events[i].events), r, now);
    }
    service_due(r, now);
    if (woken) on_wake();
  }
  return 0;
}

StreamPeer::Clock::time_point Farm::next_deadline() const {
  auto d = StreamPeer::Clock::time_point::max();
  for (const Client *c : timed_) d = std::min(d, c->peer.deadline());
  return d;
}

void Farm::service(Client *c, short revents, Responder &r, StreamPeer::Clock::time_point now) {
  if (!c->peer.service(revents, r, now) || !track(c)) drop(c);
}

// Clients whose deadline passed, though nothing arrived for them.
void Farm::service_due(Responder &r, StreamPeer::Clock::time_point now) {
  due_.clear();
  for (Client *c : timed_)
    if (c->peer.deadline() <= now) due_.push_back(c);
  for (Client *c : due_) service(c, 0, r, now);  // each drops only itself
}

// Tells epoll what the client now waits for, and notes whether it waits on
// a time; false when epoll cannot take it.
bool Farm::track(Client *c) {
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

void Farm::unlist(Client *c) {
  auto it = std::find(timed_.begin(), timed_.end(), c);
  if (it != timed_.end()) {
    *it = timed_.back();
    timed_.pop_back();
  }
}

void Farm::drop(Client *c) {
  if (c->timed) unlist(c);
  if (c->in_epoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, c->peer.fd(), nullptr);
  const std::size_t i = c->index;
  if (i != all_.size() - 1) {
    all_[i] = std::move(all_.back());
    all_[i]->index = i;
  }
  all_.pop_back();  // closes the descriptor
}

void Farm::drop_quietest() {
  if (all_.empty()) return;
  auto it = std::min_element(all_.begin(), all_.end(),
                             [](const auto &a, const auto &b) { return a->peer.last_heard() < b->peer.last_heard(); });
  drop(it->get());
}

}  // namespace sim
