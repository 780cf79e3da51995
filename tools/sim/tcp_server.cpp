// TCP clients, each a stream of MBAP frames (--tcp) or RTU frames (--rtutcp),
// in one poll loop: every client has its own buffers, so none waits on
// another's slowness, and a new client past the limit closes the one that
// has been quiet longest rather than being turned away.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "listener.hpp"
#include "servers.hpp"
#include "stop.hpp"
#include "stream_peer.hpp"

namespace sim {

namespace {

constexpr std::size_t kMaxClients = 16;
// Ends an RTU frame of unknown length; a TCP stream has no character time.
constexpr auto kRtuSilence = std::chrono::milliseconds(20);

using Peers = std::vector<std::unique_ptr<StreamPeer>>;

void accept_client(int lfd, Framing framing, Peers &peers) {
  const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return;
  if (peers.size() >= kMaxClients) {
    auto oldest = std::min_element(peers.begin(), peers.end(),
                                   [](const auto &a, const auto &b) { return a->last_heard() < b->last_heard(); });
    peers.erase(oldest);
  }
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  peers.push_back(std::make_unique<StreamPeer>(c, framing, kRtuSilence, true, StreamPeer::Clock::now()));
}

}  // namespace

int serve_tcp(const Options &opt, Responder &r) {
  const bool rtu = opt.mode == Options::Mode::rtutcp;
  std::string where;
  const int lfd = open_listener(opt, SOCK_STREAM, where);
  if (lfd < 0) return 1;
  std::printf("quorvex-sim: %s %s\n", rtu ? "serving RTU over TCP on" : "listening on", where.c_str());
  std::fflush(stdout);

  const Framing framing = rtu ? Framing::rtu : Framing::mbap;
  Peers peers;
  std::vector<pollfd> fds;
  int rc = 0;
  while (!should_stop()) {
    fds.assign(1, pollfd{lfd, POLLIN, 0});
    auto deadline = StreamPeer::Clock::time_point::max();
    for (const auto &p : peers) {
      fds.push_back(pollfd{p->fd(), p->events(), 0});
      deadline = std::min(deadline, p->deadline());
    }
    const int n = poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvex-sim: poll: %s\n", std::strerror(errno));
      rc = 1;
      break;
    }
    const auto now = StreamPeer::Clock::now();
    // Backwards, so that dropping one keeps the indices of the rest.
    for (std::size_t i = peers.size(); i-- > 0;) {
      const short ev = fds[i + 1].revents;
      if (ev == 0 && peers[i]->deadline() > now) continue;
      if (!peers[i]->service(ev, r, now)) peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (fds[0].revents & POLLIN) accept_client(lfd, framing, peers);
  }
  peers.clear();
  close(lfd);
  return rc;
}

}  // namespace sim
