// Modbus over UDP: each datagram one MBAP frame, each answered by one
// datagram to its sender. A datagram that is not exactly one frame is dropped.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "listener.hpp"
#include "mbap_frame.hpp"
#include "servers.hpp"
#include "stop.hpp"

namespace sim {

namespace {

// Which senders are muted: the N-th, 2N-th, ... address and port met. The
// table forgets everything past a million senders rather than grow for ever.
class MutedSenders {
 public:
  explicit MutedSenders(const Options &opt) : opt_(opt) {}

  bool muted(const sockaddr_storage &from) {
    if (opt_.mute_every == 0) return false;
    if (seen_.size() >= kMaxRemembered) seen_.clear();
    const auto [it, fresh] = seen_.try_emplace(key(from), false);
    if (fresh) it->second = opt_.mutes(++met_);
    return it->second;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 1 << 20;

  static std::string key(const sockaddr_storage &ss) {
    if (ss.ss_family == AF_INET6) {
      const auto &a = reinterpret_cast<const sockaddr_in6 &>(ss);
      return std::string(reinterpret_cast<const char *>(&a.sin6_addr), sizeof a.sin6_addr) +
             std::string(reinterpret_cast<const char *>(&a.sin6_port), sizeof a.sin6_port);
    }
    const auto &a = reinterpret_cast<const sockaddr_in &>(ss);
    return std::string(reinterpret_cast<const char *>(&a.sin_addr), sizeof a.sin_addr) +
           std::string(reinterpret_cast<const char *>(&a.sin_port), sizeof a.sin_port);
  }

  const Options &opt_;
  std::uint64_t met_ = 0;
  std::unordered_map<std::string, bool> seen_;
};

}  // namespace

int serve_udp(const Options &opt, Responder &r) {
  std::string where;
  const int fd = open_listener(opt, SOCK_DGRAM, where);
  if (fd < 0) return 1;
  std::printf("quorvex-sim: serving UDP on %s\n", where.c_str());
  std::fflush(stdout);

  std::uint8_t req[kMbapMaxFrame + 1];  // one more, to see a datagram that is too long
  std::uint8_t rsp[kMaxReply];
  MutedSenders muted(opt);
  int rc = 0;
  while (!should_stop()) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, poll_timeout_ms());
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "quorvex-sim: poll: %s\n", std::strerror(errno));
      rc = 1;
      break;
    }
    if (n <= 0) continue;
    // Every datagram waiting, then back to poll.
    for (;;) {
      sockaddr_storage from{};
      socklen_t flen = sizeof from;
      const ssize_t got = recvfrom(fd, req, sizeof req, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &flen);
      if (got < 0) break;
      const auto len = static_cast<std::size_t>(got);
      const std::size_t seen = len < sizeof req ? len : sizeof req;
      const MbapCut cut = mbap_cut(req, seen);
      if (cut.kind != MbapCut::frame || cut.length != len) {
        r.ignored(req, seen, "(not one MBAP frame)");
        continue;
      }
      if (muted.muted(from)) {
        r.ignored(req, len, "(muted)");
        continue;
      }
      const std::size_t out = r.answer(Framing::mbap, req, len, rsp);
      if (out > 0) sendto(fd, rsp, out, 0, reinterpret_cast<sockaddr *>(&from), flen);
    }
  }
  close(fd);
  return rc;
}

}  // namespace sim
