// OpenSSL's own socket BIO writes without MSG_NOSIGNAL (a peer that has gone
// would raise SIGPIPE in the caller's process) and waits inside each read for
// as long as the socket's limit, so a record that trickles in could hold a
// receive past its deadline. This BIO reads with the limit set to what is
// left of the operation's wait and writes without ever blocking inside send.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>

#include <cerrno>

#include "platform/linux/poll_wait.hpp"
#include "platform/linux/tls/session.hpp"

namespace qvx::platform::tls {
namespace {

constexpr int kBioType = 0x50 | BIO_TYPE_SOURCE_SINK;

TlsSession &session_of(BIO *b) { return *static_cast<TlsSession *>(BIO_get_data(b)); }

// What is left of the operation's wait: 0 once it has run out. A wait whose
// deadline is still whole (within the clock's tick) takes the limit kept set
// on the socket rather than set one a millisecond short.
std::uint32_t wait_left(const TlsWait &w) {
  const std::uint64_t now = now_ms();
  if (now >= w.deadline_ms) return 0;
  const auto left = static_cast<std::uint32_t>(w.deadline_ms - now);
  return left + 1 >= w.whole_ms ? w.whole_ms : left;
}

bool set_recv_limit(TlsSession &t, std::uint32_t ms) {
  if (t.recv_limit_ms == ms) return true;
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (::setsockopt(t.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    t.recv_limit_ms = 0;
    return false;
  }
  t.recv_limit_ms = ms;
  return true;
}

int ran_out(TlsSession &t, BIO *b, bool reading) {
  t.timed_out = true;
  if (reading)
    BIO_set_retry_read(b);
  else
    BIO_set_retry_write(b);
  return -1;
}

int failed(TlsSession &t) {
  t.os_error = errno;
  return -1;
}

int bio_read(BIO *b, char *buf, int len) {
  TlsSession &t = session_of(b);
  BIO_clear_retry_flags(b);
  for (;;) {
    int flags = 0;
    if (t.wait.deadline_ms == 0) {
      flags = MSG_DONTWAIT;
    } else {
      const std::uint32_t ms = wait_left(t.wait);
      if (ms == 0) return ran_out(t, b, true);
      if (!set_recv_limit(t, ms)) return failed(t);
    }
    const ssize_t r = ::recv(t.sock, buf, static_cast<std::size_t>(len), flags);
    if (r >= 0) return static_cast<int>(r);  // 0: the end of the stream
    if (errno == EINTR) continue;  // waits on for what is left
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ran_out(t, b, true);
    return failed(t);
  }
}

int bio_write(BIO *b, const char *buf, int len) {
  TlsSession &t = session_of(b);
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t r = ::send(t.sock, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(t);
    // The send queue is full: wait for room within what is left.
    const std::uint32_t ms = t.wait.deadline_ms == 0 ? 0 : wait_left(t.wait);
    if (ms == 0) return ran_out(t, b, false);
    const Wait w = poll_wait(t.sock, POLLOUT, static_cast<int>(ms));
    if (w == Wait::Timeout) return ran_out(t, b, false);
    if (w == Wait::Error) return failed(t);
  }
}

long bio_ctrl(BIO *, int cmd, long, void *) {
  // Writes go straight to the socket: there is nothing to flush. Every
  // other control is one this BIO does not have.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO *b) {
  BIO_set_init(b, 1);
  return 1;
}

}  // namespace

BIO *socket_bio(TlsSession &t) {
  BIO_METHOD *m = BIO_meth_new(kBioType, "quorvex socket");
  if (m == nullptr) return nullptr;
  if (BIO_meth_set_read(m, bio_read) != 1 || BIO_meth_set_write(m, bio_write) != 1 ||
      BIO_meth_set_ctrl(m, bio_ctrl) != 1 || BIO_meth_set_create(m, bio_create) != 1) {
    BIO_meth_free(m);
    return nullptr;
  }
  BIO *b = BIO_new(m);
  if (b == nullptr) {
    BIO_meth_free(m);
    return nullptr;
  }
  t.method = m;
  BIO_set_data(b, &t);
  return b;
}

void begin_op(TlsSession &t, TlsWait wait) {
  t.wait = wait;
  t.timed_out = false;
  t.os_error = 0;
  ERR_clear_error();
}

}  // namespace qvx::platform::tls
