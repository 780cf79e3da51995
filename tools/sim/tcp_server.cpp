// Modbus TCP on 127.0.0.1 for several clients at once: libmodbus's own accept
// serves one, so this polls the listener and every client and points the one
// context at whichever socket has a request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "request.hpp"
#include "servers.hpp"
#include "stop.hpp"

namespace sim {

namespace {

constexpr int kMaxClients = 16;

void accept_client(int lfd, pollfd *fds, int &nfds) {
  int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return;
  if (nfds >= 1 + kMaxClients) {  // full: refuse by closing at once
    close(c);
    return;
  }
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fds[nfds++] = pollfd{c, POLLIN, 0};
}

}  // namespace

int serve_tcp(const Options &opt, modbus_mapping_t *m) {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", opt.port);
  if (ctx == nullptr) {
    std::fprintf(stderr, "quorvex-sim: %s\n", modbus_strerror(errno));
    return 1;
  }
  make_prompt(ctx);
  int lfd = modbus_tcp_listen(ctx, kMaxClients);
  if (lfd < 0) {
    std::fprintf(stderr, "quorvex-sim: cannot listen on 127.0.0.1:%u: %s\n", opt.port, modbus_strerror(errno));
    modbus_free(ctx);
    return 1;
  }
  sockaddr_in addr{};
  socklen_t alen = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &alen);
  std::printf("quorvex-sim: listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  pollfd fds[1 + kMaxClients];
  int nfds = 1;
  fds[0] = pollfd{lfd, POLLIN, 0};
  unsigned char req[MODBUS_TCP_MAX_ADU_LENGTH];
  int rc = 0;
  while (!should_stop()) {
    int n = poll(fds, static_cast<nfds_t>(nfds), poll_timeout_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvex-sim: poll: %s\n", std::strerror(errno));
      rc = 1;
      break;
    }
    if (n == 0) continue;
    // Clients first, so the indices stay valid while dropping some.
    for (int i = nfds - 1; i >= 1; --i) {
      if (fds[i].revents == 0) continue;
      modbus_set_socket(ctx, fds[i].fd);
      int len = modbus_receive(ctx, req);
      if (len > 0 && answer(ctx, m, opt, req, len) >= 0) continue;
      if (len == 0) continue;
      close(fds[i].fd);  // EOF, reset or a broken frame: drop the client
      fds[i] = fds[--nfds];
    }
    if (fds[0].revents & POLLIN) accept_client(lfd, fds, nfds);
  }
  for (int i = 1; i < nfds; ++i) close(fds[i].fd);
  close(lfd);
  modbus_set_socket(ctx, -1);
  modbus_free(ctx);
  return rc;
}

}  // namespace sim
