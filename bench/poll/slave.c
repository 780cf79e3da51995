/* quorvex-bench-slave: a plain libmodbus TCP slave on 127.0.0.1, so that
 * the TCP rows are also measured against a peer the project did not write.
 * Holding register i holds i (0 to 299). Several clients at once (libmodbus's
 * own accept serves one); it exits by itself after --seconds N (default 900).
 * Prints "quorvex-bench-slave: listening on 127.0.0.1:PORT" when ready. */
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kMaxFds = 17 };

int main(int argc, char **argv) {
  unsigned seconds = 900;
  if (argc == 3 && strcmp(argv[1], "--seconds") == 0) seconds = (unsigned)atoi(argv[2]);
  alarm(seconds); /* SIGALRM ends it */

  modbus_mapping_t *m = modbus_mapping_new(0, 0, 300, 0);
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
  if (m == NULL || ctx == NULL) return 1;
  for (int i = 0; i < 300; ++i) m->tab_registers[i] = (uint16_t)i;
  int lfd = modbus_tcp_listen(ctx, kMaxFds - 1);
  if (lfd < 0) return 1;
  struct sockaddr_in a;
  socklen_t alen = sizeof a;
  getsockname(lfd, (struct sockaddr *)&a, &alen);
  printf("quorvex-bench-slave: listening on 127.0.0.1:%u\n", ntohs(a.sin_port));
  fflush(stdout);

  struct pollfd fds[kMaxFds] = {{lfd, POLLIN, 0}};
  int nfds = 1;
  uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    if (poll(fds, (nfds_t)nfds, -1) < 0) continue;
    for (int i = nfds - 1; i >= 1; --i) {
      if (fds[i].revents == 0) continue;
      modbus_set_socket(ctx, fds[i].fd);
      int n = modbus_receive(ctx, req);
      if (n > 0 && modbus_reply(ctx, req, n, m) >= 0) continue;
      if (n == 0) continue;
      close(fds[i].fd); /* gone or broken: drop it */
      fds[i] = fds[--nfds];
    }
    if (fds[0].revents & POLLIN) {
      int c = accept(lfd, NULL, NULL);
      int one = 1;
      if (c >= 0 && nfds < kMaxFds) {
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fds[nfds++] = (struct pollfd){c, POLLIN, 0};
      } else if (c >= 0) {
        close(c);
      }
    }
  }
}
