/*
 * Runs the server side of one non-blocking TLS session on a socket that it owns. The first read
 * calls drive the handshake; when it completes, on_ready reads the client's role and settles
 * may_write_, and the same read call goes on to application data. A handshake, read or write that
 * cannot proceed ends in blocked, which either records the direction to poll for in a slot that
 * events consults, or sets a final errno. Options and Responder are held by reference and must
 * outlive the channel.
 */
#include "tls_channel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tls_role.hpp"

namespace sim {

namespace {

std::string peer_of(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return "(unknown peer)";
  char text[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6) {
    const auto &a = reinterpret_cast<const sockaddr_in6 &>(ss);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(a.sin6_port));
  }
  const auto &a = reinterpret_cast<const sockaddr_in &>(ss);
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

std::unique_ptr<Channel> TlsChannel::make(SSL_CTX *ctx, int fd, const Options &opt, const Responder &r) {
  SSL *ssl = SSL_new(ctx);
  // SSL_free accepts null, so one branch serves both failures; fd is closed here too because the
  // caller has already given it up.
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    close(fd);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<Channel>(new TlsChannel(ssl, fd, opt, r));
}

TlsChannel::TlsChannel(SSL *ssl, int fd, const Options &opt, const Responder &r)
    : ssl_(ssl), fd_(fd), opt_(opt), r_(r), who_(peer_of(fd)) {}

TlsChannel::~TlsChannel() {
  // close_notify, once and without waiting for the client's.
  if (ready_) SSL_shutdown(ssl_);
  // SSL_set_fd attaches the socket without handing over its closing, so close has to follow
  // SSL_free.
  SSL_free(ssl_);
  close(fd_);
}

// TLS may need the opposite direction to the one wanted: for POLLIN | POLLOUT with write_blocked_
// at POLLIN the result is POLLIN alone, since polling a writable socket would only spin.
short TlsChannel::events(short wanted) const {
  if (!ready_) return hs_blocked_ != 0 ? hs_blocked_ : POLLIN;
  short e = 0;
  if (wanted & POLLIN) e |= read_blocked_ != 0 ? read_blocked_ : POLLIN;
  if (wanted & POLLOUT) e |= write_blocked_ != 0 ? write_blocked_ : POLLOUT;
  return e;
}

// Bytes OpenSSL has already taken off the socket do not wake poll, so they have to be asked about
// separately.
bool TlsChannel::pending() const { return ready_ && SSL_has_pending(ssl_) == 1; }

ssize_t TlsChannel::blocked(int err, short &slot, bool handshaking) {
  // Saved first, since the calls below may change errno.
  const int os_error = errno;
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    slot = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    errno = EAGAIN;
    return -1;
  }
  if (handshaking) {
    std::string why;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK)
      why = X509_verify_cert_error_string(verify);
    else if (const unsigned long e = ERR_peek_last_error(); e != 0)
      why = ERR_reason_error_string(e) != nullptr ? ERR_reason_error_string(e) : "TLS error";
    else
      why = "the client closed the connection";
    r_.note(("TLS " + who_ + " handshake failed: " + why).c_str());
  }
  // Never EAGAIN from here: the session cannot go on.
  errno = err == SSL_ERROR_SYSCALL && os_error != 0 && os_error != EAGAIN ? os_error : EPROTO;
  return -1;
}

bool TlsChannel::handshake() {
  // SSL_get_error also looks at the thread's error queue, so an entry left by another session
  // could turn a mere wait into a failure. Zeroing errno likewise keeps an old value out of
  // blocked.
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) {
    hs_blocked_ = 0;
    on_ready();
    return true;
  }
  blocked(SSL_get_error(ssl_, rc), hs_blocked_, true);
  return false;
}

void TlsChannel::on_ready() {
  ready_ = true;
  std::string role;
  const RoleKind kind = client_role(SSL_get0_peer_certificate(ssl_), role);
  may_write_ = opt_.write_role.empty() || (kind == RoleKind::role && role == opt_.write_role);
  std::string line = "TLS " + who_ + " " + SSL_get_version(ssl_) + ", ";
  if (kind == RoleKind::role)
    line += "role \"" + printable_role(role) + "\"";
  else
    line += kind == RoleKind::none ? "no role" : "no role (the role extension is not one UTF8String)";
  if (!opt_.write_role.empty()) line += may_write_ ? ", may write" : ", may not write";
  r_.note(line.c_str());
}

ssize_t TlsChannel::read(std::uint8_t *buf, std::size_t n) {
  if (!ready_ && !handshake()) return -1;
  ERR_clear_error();
  errno = 0;
  const int got = SSL_read(ssl_, buf, static_cast<int>(n));
  if (got > 0) {
    read_blocked_ = 0;
    return got;
  }
  const int err = SSL_get_error(ssl_, got);
  if (err == SSL_ERROR_ZERO_RETURN) return 0;  // close_notify
  return blocked(err, read_blocked_, false);
}

ssize_t TlsChannel::write(const std::uint8_t *buf, std::size_t n) {
  // Writing does not drive the handshake; the caller is told to wait until reads have completed
  // it.
  if (!ready_) {
    errno = EAGAIN;
    return -1;
  }
  ERR_clear_error();
  errno = 0;
  const int put = SSL_write(ssl_, buf, static_cast<int>(n));
  if (put > 0) {
    write_blocked_ = 0;
    return put;
  }
  return blocked(SSL_get_error(ssl_, put), write_blocked_, false);
}

}  // namespace sim
