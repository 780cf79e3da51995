// The client's handshake: the server proves who it is against the CA and
// the host it was reached by, and must ask for the client's certificate,
// which carries the client's role.
#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/linux/tls/session.hpp"

namespace qvx::platform {
namespace {

// How long a TLS 1.3 handshake waits after its end for the server's verdict
// on our certificate (below); within the connect's own limit.
constexpr std::uint64_t kVerdictMs = 250;

bool is_address(const char *host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host, buf) == 1 || ::inet_pton(AF_INET6, host, buf) == 1;
}

// Called when the server's certificate request comes (the certificate is
// already set, so nothing changes).
int note_request(SSL *, void *arg) {
  static_cast<TlsSession *>(arg)->asked_for_cert = true;
  return 1;
}

// Notes the server's request to renegotiate, which the client refuses: a
// server that then gives up on the session is reported for what it is.
void watch(int sent, int, int type, const void *buf, std::size_t len, SSL *, void *arg) {
  if (!sent && type == SSL3_RT_HANDSHAKE && len > 0 && *static_cast<const unsigned char *>(buf) == SSL3_MT_HELLO_REQUEST)
    static_cast<TlsSession *>(arg)->renegotiation_asked = true;
}

bool expect_host(SSL *ssl, const char *host) {
  X509_VERIFY_PARAM *p = SSL_get0_param(ssl);
  if (is_address(host)) return X509_VERIFY_PARAM_set1_ip_asc(p, host) == 1;
  X509_VERIFY_PARAM_set_hostflags(p, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(p, host, 0) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}

// In TLS 1.3 the client's side of the handshake ends before the server has
// judged the client's certificate; a server that refuses it says so in its
// first record, where one that took it sends session tickets. A short look
// for that record lets the connect report the refusal. A server that sends
// nothing at all is taken as accepting; a refusal it sends later shows in
// the first exchange.
bool verdict(TlsSession &t, SSL *ssl, std::uint64_t deadline_ms) {
  const std::uint64_t now = now_ms();
  const std::uint64_t until = now + kVerdictMs < deadline_ms ? now + kVerdictMs : deadline_ms;
  if (until <= now) return true;
  SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);  // back after the tickets, not on to the next record
  tls::begin_op(t, {until, static_cast<std::uint32_t>(until - now)});
  unsigned char b;
  const int r = SSL_peek(ssl, &b, 1);  // unsolicited data stays for the first receive
  SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
  if (r > 0) return true;
  const TlsEnd end = tls::io_end(t, r);
  t.timed_out = false;
  return end == TlsEnd::Timeout;
}

}  // namespace

bool tls_handshake(TlsSession &t, SockHandle s, const char *host, std::uint64_t deadline_ms) {
  t.sock = s;
  t.recv_limit_ms = 0;  // unknown: the first receive sets its own
  t.asked_for_cert = false;
  t.established = false;
  t.renegotiation_asked = false;
  t.bytes_in = 0;
  t.error = "";
  SSL *ssl = SSL_new(tls::ctx_of(t));
  if (ssl == nullptr) {
    t.error = "TLS library failed";
    return false;
  }
  t.ssl = ssl;
  BIO *bio = tls::socket_bio(t);
  if (bio == nullptr) {
    t.error = "TLS library failed";
    return false;
  }
  SSL_set_bio(ssl, bio, bio);
  if (!expect_host(ssl, host)) {
    t.error = "host name not usable";
    return false;
  }
  SSL_set_cert_cb(ssl, note_request, &t);
  SSL_set_msg_callback(ssl, watch);
  SSL_set_msg_callback_arg(ssl, &t);
  const std::uint64_t now = now_ms();
  if (now >= deadline_ms) {
    t.error = "handshake timed out";
    return false;
  }
  tls::begin_op(t, {deadline_ms, static_cast<std::uint32_t>(deadline_ms - now)});
  if (SSL_connect(ssl) != 1) {
    t.error = tls::handshake_failure(t);
    return false;
  }
  // The role the device grants comes from our certificate: a server that
  // never asks for it is not a Modbus/TCP Security server.
  if (!t.asked_for_cert) {
    t.error = "server asked no client certificate";
    return false;
  }
  t.established = true;
  if (SSL_version(ssl) >= TLS1_3_VERSION && !verdict(t, ssl, deadline_ms)) {
    t.established = false;
    return false;
  }
  return true;
}

}  // namespace qvx::platform
