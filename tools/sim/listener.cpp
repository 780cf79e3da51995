/*
 * Turns the numeric address and port into a bound, non-blocking socket and reports where it ended
 * up. The address text picks the family, IPv4 tried before IPv6, and both views share one storage
 * that bind reads and getsockname refills. When socket, bind or listen fails, one helper prints
 * the reason, closes what was opened and returns -1.
 */
#include "listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// A device farm's clients connect all at once: the longest queue the system allows.
constexpr int kBacklog = SOMAXCONN;

// Prints before closing, because close may change errno. `fd` is -1 when there is no socket yet.
int fail(int fd, const Options &opt, const char *what) {
  std::fprintf(stderr, "quorvex-sim: cannot %s on %s port %u: %s\n", what, opt.bind.c_str(), opt.port,
               std::strerror(errno));
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int open_listener(const Options &opt, int type, std::string &where) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  if (inet_pton(AF_INET, opt.bind.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(opt.port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, opt.bind.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(opt.port);
    len = sizeof *v6;
  } else {
    // inet_pton returns 0 for malformed text without setting errno, so the message's reason is put
    // in by hand.
    errno = EINVAL;
    return fail(-1, opt, "listen");
  }
  const int fd = socket(ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fd, opt, "listen");
  const int one = 1;
  // Lets a restarted server bind while old connections sit in TIME_WAIT.
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps `::` from taking IPv4 traffic too.
  if (ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) return fail(fd, opt, "bind");
  if (type == SOCK_STREAM && listen(fd, kBacklog) != 0) return fail(fd, opt, "listen");

  // For port 0 the system picks the port at bind, so the address is read back.
  socklen_t got = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &got);
  const bool is_v4 = ss.ss_family == AF_INET;
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(ss.ss_family, is_v4 ? static_cast<void *>(&v4->sin_addr) : &v6->sin6_addr, text, sizeof text);
  const unsigned port = ntohs(is_v4 ? v4->sin_port : v6->sin6_port);
  where = (is_v4 ? std::string(text) : "[" + std::string(text) + "]") + ":" + std::to_string(port);
  return fd;
}

}  // namespace sim
