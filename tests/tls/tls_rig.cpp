/*
 * Runs a TLS server for a single connection on its own thread, and opens the client session that
 * tests drive against it. The server listens before its constructor returns, so a client may
 * connect at once. Its thread then accepts, shakes hands, lends the connection to the script and
 * releases it. The handshake result is shared with the test's thread and is read there only after
 * a join.
 */
#include "tls_rig.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "support/fault_server.hpp"

namespace qvx::test {
namespace {

// Splits the milliseconds, so 2500 becomes 2 s and 500000 µs. A zero would remove the limit
// altogether, so callers pass positive values.
void set_timeouts(int fd, int ms) {
  const timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string TlsPeerConn::read(std::size_t n, int ms) {
  std::string got;
  const std::int64_t end = mono_ms() + ms;
  while (got.size() < n) {
    const std::int64_t left = end - mono_ms();
    if (left <= 0) break;
    // Each pass gets only what is left of the total: with 3000 ms asked and 1000 gone, the socket
    // limit becomes 2000.
    set_timeouts(fd, static_cast<int>(left));
    char buf[512];
    const int r = SSL_read(ssl, buf, static_cast<int>(std::min(sizeof buf, n - got.size())));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  // Puts back the limit set at accept, so the script's next SSL call does not inherit a nearly
  // spent one.
  set_timeouts(fd, 5000);
  return got;
}

void TlsPeerConn::reset() {
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
  // end.
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
  // Tells the server thread not to close this descriptor number again, as it may have been reused
  // by then.
  fd = -1;
}

TlsServer::TlsServer(TlsServerSetup setup, Script script) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  // The bind asked for port 0, so the system chose one, and getsockname has written it into the
  // address.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this, setup, script] {
    // OpenSSL's socket writes here may meet a client that has gone: only
    // this thread is spared the SIGPIPE, so the client's side still shows one.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    set_timeouts(fd, 5000);
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, cert(setup.server).c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key(setup.server).c_str(), SSL_FILETYPE_PEM);
    if (setup.verify_client) {
      SSL_CTX_load_verify_file(ctx, cert("ca").c_str());
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (setup.max_version != 0) SSL_CTX_set_max_proto_version(ctx, setup.max_version);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    handshake_ok_ = SSL_accept(ssl) == 1;
    TlsPeerConn conn{ssl, fd};
    if (handshake_ok_) script(conn);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free has not closed it.
    if (conn.fd >= 0) ::close(conn.fd);
  });
}

bool TlsServer::handshake_ok() {
  if (thread_.joinable()) thread_.join();
  return handshake_ok_;
}

TlsServer::~TlsServer() {
  // The thread uses the listening socket and the members, so it must end before either goes.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool open_client(Client &c, const char *host, std::uint16_t port, const ClientFiles &files, std::uint32_t limit_ms) {
  // Taken before the files are loaded, so time spent on loading and connecting shortens the
  // handshake's share.
  const std::uint64_t deadline = platform::now_ms() + limit_ms;
  if (!platform::tls_load(c.s, files.ca.c_str(), files.crt.c_str(), files.key.c_str())) return false;
  std::int32_t err = 0;
  const platform::SockHandle s = platform::net_connect(host, port, platform::Net::Stream, &err);
  if (s == platform::kNoSocket) {
    c.s.error = "no TCP connection";
    return false;
  }
  return platform::tls_handshake(c.s, s, host, deadline);
}

platform::TlsWait wait_ms(std::uint32_t ms) { return {platform::now_ms() + ms, ms}; }

}  // namespace qvx::test
