// Modbus over UDP: each datagram one MBAP frame, each answered by one
// datagram to its sender. A datagram that is not exactly one frame is dropped.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "listener.hpp"
#include "mbap_frame.hpp"
#include "servers.hpp"
#include "stop.hpp"

namespace sim {

int serve_udp(const Options &opt, Responder &r) {
  std::string where;
  const int fd = open_listener(opt, SOCK_DGRAM, where);
  if (fd < 0) return 1;
  std::printf("quorvex-sim: serving UDP on %s\n", where.c_str());
  std::fflush(stdout);

  std::uint8_t req[kMbapMaxFrame + 1];  // one more, to see a datagram that is too long
  std::uint8_t rsp[kMaxReply];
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
      const std::size_t out = r.answer(Framing::mbap, req, len, rsp);
      if (out > 0) sendto(fd, rsp, out, 0, reinterpret_cast<sockaddr *>(&from), flen);
    }
  }
  close(fd);
  return rc;
}

}  // namespace sim
