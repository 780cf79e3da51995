/*
 * Opens a verified TLS connection over loopback and moves raw bytes through it. connect builds the
 * context, socket and session, then hands them to one object whose destructor releases them.
 * recv_n records the end of the stream in ended_ and error_, after which further calls return
 * empty at once.
 */
#include "tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qvx::test {

namespace {

using Clock = std::chrono::steady_clock;

// Takes the oldest queued OpenSSL error and drops the rest, so that none is blamed on a later
// call.
std::string reason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char *r = e != 0 ? ERR_reason_error_string(e) : nullptr;
  return r != nullptr ? r : "no reason given";
}

}  // namespace

std::unique_ptr<TlsClient> TlsClient::connect(std::uint16_t port, const TlsClientOptions &o, std::string &error) {
  ERR_clear_error();
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return error = reason(), nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (o.max_version != 0) SSL_CTX_set_max_proto_version(ctx, o.max_version);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  bool ok = SSL_CTX_load_verify_locations(ctx, o.ca.c_str(), nullptr) == 1;
  if (ok && !o.cert.empty())
    ok = SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) == 1;
  if (!ok) {
    error = reason();
    SSL_CTX_free(ctx);
    return nullptr;
  }

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{5, 0};  // a handshake that hangs fails the test instead of holding it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL *ssl = SSL_new(ctx);
  // From here the object owns all three handles, so the early returns below release them through
  // its destructor.
  std::unique_ptr<TlsClient> c(new TlsClient(ctx, ssl, fd));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return error = "connect failed", nullptr;
  SSL_set_fd(ssl, fd);
  // Must be set before SSL_connect, because the handshake checks the certificate against this
  // address.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  if (SSL_connect(ssl) != 1) return error = reason(), nullptr;
  return c;
}

TlsClient::~TlsClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
}

bool TlsClient::send(const Bytes &b) {
  return SSL_write(ssl_, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
}

Bytes TlsClient::recv_n(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Bytes got;
  std::uint8_t buf[512];
  while (got.size() < n && !ended_) {
    // Bytes OpenSSL has already decrypted no longer show on the socket, so poll could wait for
    // them in vain.
    if (SSL_pending(ssl_) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    ERR_clear_error();
    // Never asks for more than is missing: with n = 600, a full first read of 512 leaves 88 for
    // the next.
    const int r = SSL_read(ssl_, buf, static_cast<int>(std::min(sizeof buf, n - got.size())));
    if (r > 0) {
      got.insert(got.end(), buf, buf + r);
      continue;
    }
    const int err = SSL_get_error(ssl_, r);
    // No application data yet; the loop goes back to check the deadline.
    if (err == SSL_ERROR_WANT_READ) continue;
    ended_ = true;
    error_ = err == SSL_ERROR_ZERO_RETURN ? "close_notify" : reason();
  }
  return got;
}

}  // namespace qvx::test
