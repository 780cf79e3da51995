// The stream links (--tcp, --rtutcp, --asciitcp, and --tls through its
// channel): a listener and the clients' epoll loop, or with --threads N an
// acceptor that deals the clients out in turn to N loops of their own.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "farm.hpp"
#include "fd_limit.hpp"
#include "listener.hpp"
#include "servers.hpp"
#include "stop.hpp"

namespace sim {

namespace {

// Descriptors the simulator holds besides its clients: stdio, the listener,
// epoll, the responders' socketpairs and eventfds, with room to spare.
constexpr std::size_t kOwnDescriptors = 16;
constexpr int kAcceptsPerWake = 64;  // so a storm of connects does not starve the clients

// How many clients: --max-clients, or what the descriptors allow.
bool client_limit(const Options &opt, std::size_t &limit) {
  const std::size_t fds = raise_fd_limit();
  // Each thread of --threads adds its epoll, eventfd and socketpair.
  const std::size_t own = kOwnDescriptors + (opt.threads > 1 ? 4 * opt.threads : 0);
  const std::size_t room = fds > own ? fds - own : 1;
  if (opt.max_clients == 0) return limit = room, true;
  if (opt.max_clients > room) {
    std::fprintf(stderr,
                 "quorvex-sim: --max-clients %zu needs %zu descriptors; the limit is %zu (raise the hard "
                 "limit, e.g. ulimit -Hn)\n",
                 opt.max_clients, opt.max_clients + own, fds);
    return false;
  }
  limit = opt.max_clients;
  return true;
}

// Accepts what waits on the listener, up to a batch; `take` gets each
// descriptor and whether it is muted (the N-th, 2N-th, ... accepted).
// false when out of descriptors: the connection waits in the queue.
template <class Take>
bool accept_batch(int lfd, const Options &opt, std::uint64_t &accepted, Take take) {
  for (int k = 0; k < kAcceptsPerWake; ++k) {
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return !(errno == EMFILE || errno == ENFILE);
    take(fd, opt.mutes(++accepted));
  }
  return true;
}

// One of --threads N loops: its own epoll, responder and clients; the
// acceptor hands it descriptors through an eventfd.
class Worker {
 public:
  Worker(const Options &opt, Framing framing, std::size_t limit, const ChannelMaker &make_channel,
         std::unique_ptr<Responder> r)
      : epfd_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), r_(std::move(r)),
        farm_(epfd_, opt, framing, limit, make_channel) {}
  ~Worker() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(m_);
    for (const auto &[fd, muted] : inbox_) close(fd);
    if (wake_ >= 0) close(wake_);
    if (epfd_ >= 0) close(epfd_);
  }
  bool start() {
    if (epfd_ < 0 || wake_ < 0 || !r_) return false;
    thread_ = std::thread([this] { rc_ = farm_.run(*r_, wake_, [this] { take_inbox(); }); });
    return true;
  }
  void hand(int fd, bool muted) {
    {
      std::lock_guard<std::mutex> hold(m_);
      inbox_.emplace_back(fd, muted);
    }
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {}  // a full counter still wakes the loop
  }
  int join() {
    if (thread_.joinable()) thread_.join();
    return rc_;
  }

 private:
  void take_inbox() {
    std::uint64_t n = 0;
    if (read(wake_, &n, sizeof n) < 0) {}  // EAGAIN: nothing counted, nothing lost
    std::vector<std::pair<int, bool>> now;
    {
      std::lock_guard<std::mutex> hold(m_);
      now.swap(inbox_);
    }
    for (const auto &[fd, muted] : now) farm_.adopt(fd, muted);
  }

  int epfd_, wake_;
  std::unique_ptr<Responder> r_;
  Farm farm_;
  std::mutex m_;
  std::vector<std::pair<int, bool>> inbox_;
  std::thread thread_;
  int rc_ = 0;
};

int serve_alone(int lfd, const Options &opt, Responder &r, Framing framing, std::size_t limit,
                const ChannelMaker &make_channel) {
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) {
    std::fprintf(stderr, "quorvex-sim: epoll: %s\n", std::strerror(errno));
    return 1;
  }
  int rc = 0;
  {
    Farm farm(epfd, opt, framing, limit, make_channel);
    std::uint64_t accepted = 0;
    rc = farm.run(r, lfd, [&] {
      if (!accept_batch(lfd, opt, accepted, [&](int fd, bool muted) { farm.adopt(fd, muted); }))
        farm.drop_quietest();  // out of descriptors after all: make room
    });
  }
  close(epfd);
  return rc;
}

int serve_threaded(int lfd, const Options &opt, Responder &r, Framing framing, std::size_t limit,
                   const ChannelMaker &make_channel) {
  std::vector<std::unique_ptr<Worker>> workers;
  const std::size_t each = (limit + opt.threads - 1) / opt.threads;
  for (unsigned i = 0; i < opt.threads; ++i) {
    workers.push_back(std::make_unique<Worker>(opt, framing, each, make_channel, r.another()));
    if (!workers.back()->start()) {
      std::fprintf(stderr, "quorvex-sim: cannot start a thread: %s\n", std::strerror(errno));
      request_stop();  // the ones already running end their loops
      return 1;
    }
  }
  std::uint64_t accepted = 0;
  while (!should_stop()) {
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, poll_timeout_ms()) <= 0) continue;
    // In turn, so the loops share the clients evenly.
    const bool room = accept_batch(lfd, opt, accepted,
                                   [&](int fd, bool muted) { workers[accepted % workers.size()]->hand(fd, muted); });
    if (!room) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until a client leaves
  }
  int rc = 0;
  for (auto &w : workers) rc = std::max(rc, w->join());
  return rc;
}

}  // namespace

int serve_tcp(const Options &opt, Responder &r) {
  const auto plain = [](int fd) { return std::make_unique<FdChannel>(fd, true); };
  if (opt.mode == Options::Mode::rtutcp) return serve_stream(opt, r, Framing::rtu, "serving RTU over TCP on", plain);
  if (opt.mode == Options::Mode::asciitcp)
    return serve_stream(opt, r, Framing::ascii, "serving ASCII over TCP on", plain);
  return serve_stream(opt, r, Framing::mbap, "listening on", plain);
}

int serve_stream(const Options &opt, Responder &r, Framing framing, const char *ready,
                 const ChannelMaker &make_channel) {
  std::size_t limit = 0;
  if (!client_limit(opt, limit)) return 1;
  std::string where;
  const int lfd = open_listener(opt, SOCK_STREAM, where);
  if (lfd < 0) return 1;
  std::printf("quorvex-sim: %s %s\n", ready, where.c_str());
  std::fflush(stdout);
  const int rc = opt.threads > 1 ? serve_threaded(lfd, opt, r, framing, limit, make_channel)
                                 : serve_alone(lfd, opt, r, framing, limit, make_channel);
  close(lfd);
  return rc;
}

}  // namespace sim
