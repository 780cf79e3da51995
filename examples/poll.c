/* The C interface (quorvex/quorvex.h): poll the simulator's live values three
 * times, write two registers and read them back. Every call works on the one
 * process-wide master, so there is no handle to pass.
 *
 *   quorvex-sim --tcp 1502 &
 *   cc -std=c11 -o poll-c poll.c $(pkg-config --cflags --libs quorvex)
 *   ./poll-c [PORT]
 */
#include <quorvex/quorvex.h>

#include <stdio.h>
#include <stdlib.h>

/* A read takes two calls with the same arguments: the first sends the request
 * (0), the second waits for the reply and stores it in the register image (2),
 * or says that nothing was stored (1). */
static int read_block(uint16_t start, uint16_t count) {
  qvx_RefreshRead(1, start, count);
  /* ... work of your own here, while the reply travels ... */
  return qvx_RefreshRead(1, start, count) == 2;
}

static int fail(const char *what) {
  fprintf(stderr, "%s: %s\n", what, qvx_ReasonText(qvx_LastReason()));
  return 1;
}

int main(int argc, char **argv) {
  const uint16_t port = (uint16_t)(argc > 1 ? atoi(argv[1]) : 1502);
  if (qvx_ConnectHost("localhost", port) != 1) return fail("connect");

  for (int poll = 1; poll <= 3; ++poll) {
    if (!read_block(1000, 8)) return fail("read");
    printf("poll %d: counter %u, sine %.3f, seconds %.3f\n", poll, (unsigned)qvx_GetReg(1000),
           (double)qvx_GetFloat(1002), qvx_GetDouble(1004));
  }

  /* Writes go to the device at once (2 = acknowledged) and leave the image alone. */
  const uint16_t values[] = {7, 8};
  qvx_SetQuickWrites(1);
  if (qvx_WriteRegs(1, 30, 2, values) != 2) return fail("write");
  if (!read_block(30, 2)) return fail("read back");
  printf("registers 30, 31: %u %u\n", (unsigned)qvx_GetReg(30), (unsigned)qvx_GetReg(31));
  qvx_Disconnect();
  return 0;
}
