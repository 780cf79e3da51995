/*
 * Times TLS at two depths: RawTlsPoller exchanges one request and reply per poll inside a session
 * opened beforehand, while the two connect pollers set up and tear down a connection in each poll.
 * Both raw pollers get their session from open_session, and the destructor of Session does the
 * teardown, so a step that fails releases what the earlier ones made. raw_tls_poller connects at
 * once and can return null; the connect factories touch the network only when polled.
 */
#include "tls_pollers.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <vector>

#include "quorvex/quorvex.hpp"

namespace bench {
namespace {

// A session as a careful client sets it up: TLS 1.2 at least, the server
// checked against the CA and its address, our certificate and key
// presented. Null on any failure, with nothing left open.
struct Session {
  SSL_CTX *ctx = nullptr;
  SSL *ssl = nullptr;
  int fd = -1;
  ~Session() {
    // The close_notify needs the descriptor still open. SSL_set_fd does not hand over ownership of
    // it, so it is closed here, last.
    if (ssl != nullptr) SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<Session> open_session(std::uint16_t port, const TlsFiles &f) {
  auto s = std::make_unique<Session>();
  s->ctx = SSL_CTX_new(TLS_client_method());
  if (s->ctx == nullptr || SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_load_verify_file(s->ctx, f.ca.c_str()) != 1 ||
      SSL_CTX_use_certificate_chain_file(s->ctx, f.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(s->ctx, f.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(s->ctx) != 1)
    return nullptr;
  // Without this a client goes on with the handshake even when the server's chain does not verify.
  SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
  s->fd = connect_loopback(port);
  if (s->fd < 0) return nullptr;
  s->ssl = SSL_new(s->ctx);
  // The expected address has to be set before SSL_connect, because the certificate is checked
  // during the handshake.
  if (s->ssl == nullptr || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl), "127.0.0.1") != 1 ||
      SSL_set_fd(s->ssl, s->fd) != 1 || SSL_connect(s->ssl) != 1) {
    SSL_free(s->ssl);
    s->ssl = nullptr;  // no close_notify for a session that never stood
    return nullptr;
  }
  return s;
}

class RawTlsPoller : public Poller {
 public:
  // The reply is a 7-byte header, function code, byte count and two bytes a register: 29 bytes for
  // 10 registers.
  RawTlsPoller(std::unique_ptr<Session> s, std::uint16_t count)
      : s_(std::move(s)), count_(count), reply_(9 + 2u * count) {
    read_request(count, request_);
  }
  bool poll() override {
    if (SSL_write(s_->ssl, request_, sizeof request_) != static_cast<int>(sizeof request_)) return false;
    std::size_t got = 0;
    // One SSL_read may return only part of the reply, so reading goes on until all of it is in.
    while (got < reply_.size()) {
      const int r = SSL_read(s_->ssl, reply_.data() + got, static_cast<int>(reply_.size() - got));
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    // Values are compared only until one reply passes; after that a poll costs just the exchange.
    if (!checked_) {
      std::vector<std::uint16_t> regs(count_);
      for (std::uint16_t i = 0; i < count_; ++i)
        regs[i] = static_cast<std::uint16_t>(reply_[9 + 2 * i] << 8 | reply_[10 + 2 * i]);
      checked_ = values_ok(regs.data(), count_);
    }
    return checked_;
  }

 private:
  std::unique_ptr<Session> s_;
  std::uint16_t count_;
  std::uint8_t request_[12];
  std::vector<std::uint8_t> reply_;
  bool checked_ = false;
};

class RawTlsConnects : public Poller {
 public:
  RawTlsConnects(std::uint16_t port, TlsFiles f) : port_(port), f_(std::move(f)) {}
  // The temporary session is destroyed before poll returns, so the shutdown and close count as
  // part of the poll.
  bool poll() override { return open_session(port_, f_) != nullptr; }

 private:
  std::uint16_t port_;
  TlsFiles f_;
};

class QuorvexTlsConnects : public Poller {
 public:
  QuorvexTlsConnects(std::uint16_t port, TlsFiles f) : port_(port), f_(std::move(f)) {}
  bool poll() override {
    const bool ok = q_.ConnectTLS("127.0.0.1", port_, f_.ca.c_str(), f_.cert.c_str(), f_.key.c_str()) == 1;
    q_.Disconnect();
    return ok;
  }

 private:
  QuorvexNET::QuorvexMaster q_;
  std::uint16_t port_;
  TlsFiles f_;
};

}  // namespace

std::unique_ptr<Poller> raw_tls_poller(std::uint16_t port, std::uint16_t count, const TlsFiles &f) {
  auto s = open_session(port, f);
  return s ? std::make_unique<RawTlsPoller>(std::move(s), count) : nullptr;
}

std::unique_ptr<Poller> raw_tls_connects(std::uint16_t port, const TlsFiles &f) {
  return std::make_unique<RawTlsConnects>(port, f);
}

std::unique_ptr<Poller> quorvex_tls_connects(std::uint16_t port, const TlsFiles &f) {
  return std::make_unique<QuorvexTlsConnects>(port, f);
}

}  // namespace bench
