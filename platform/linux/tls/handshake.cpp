// The client's handshake: the server proves who it is against the CA and
// the host it was reached by, and must ask for the client's certificate,
// which carries the client's role.
#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/linux/tls/session.hpp"

namespace qvx::platform {
namespace {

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

}  // namespace

bool tls_handshake(TlsSession &t, SockHandle s, const char *host, std::uint64_t deadline_ms) {
  t.sock = s;
  t.recv_limit_ms = 0;  // unknown: the first receive sets its own
  t.asked_for_cert = false;
  t.established = false;
  t.renegotiation_asked = false;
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
  // The session stands (and ends with close_notify from here on). The role
  // the device grants comes from our certificate: a server that never asks
  // for it is not a Modbus/TCP Security server.
  t.established = true;
  if (!t.asked_for_cert) {
    t.error = "server asked no client certificate";
    return false;
  }
  // Under TLS 1.3 the server judges our certificate only after our side of
  // the handshake has ended, and a refusal comes as its first record: the
  // first receive reports it. Waiting for that record here would hold every
  // connect to a server that sends nothing before it is asked.
  return true;
}

}  // namespace qvx::platform
