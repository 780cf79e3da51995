/* Preloaded into a probe of the library: writes down the line settings the
 * library asks the system for (tcsetattr, TIOCSRS485) in the file
 * that QVX_SHIM_LOG names, one line each, and passes every call on.
 * strace shows the termios calls but not struct serial_rs485; glibc's
 * tcsetattr makes its ioctl inside libc, so it is wrapped by name.
 * QVX_SHIM_RS485=ok answers TIOCSRS485 with success instead of passing it on
 * (a pty has no RS-485 mode), to show what the library does when it takes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

static void note(const char *fmt, ...) {
  const char *path = getenv("QVX_SHIM_LOG");
  if (path == NULL) return;
  FILE *f = fopen(path, "a");
  if (f == NULL) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

int tcsetattr(int fd, int when, const struct termios *t) {
  static int (*next)(int, int, const struct termios *);
  if (next == NULL) next = (int (*)(int, int, const struct termios *))dlsym(RTLD_NEXT, "tcsetattr");
  note("tcsetattr cflag=%#lx iflag=%#lx", (unsigned long)t->c_cflag, (unsigned long)t->c_iflag);
  return next(fd, when, t);
}

/* The kernel's documented struct serial_rs485, as the library must pass it. */
struct rs485 {
  uint32_t flags, delay_before, delay_after, reserved[5];
};

int ioctl(int fd, unsigned long req, ...) {
  static int (*next)(int, unsigned long, ...);
  if (next == NULL) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  va_list ap;
  va_start(ap, req);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (req == TIOCSRS485) {
    const struct rs485 *r = (const struct rs485 *)arg;
    note("TIOCSRS485 flags=%#x before=%u after=%u", r->flags, r->delay_before, r->delay_after);
    const char *ok = getenv("QVX_SHIM_RS485");
    if (ok != NULL && strcmp(ok, "ok") == 0) return 0;
  }
  return next(fd, req, arg);
}
