// What went wrong, in the few words a user can act on: the certificate
// check's verdict first, then the alert or the record error OpenSSL queued.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "platform/linux/tls/session.hpp"

namespace qvx::platform::tls {
namespace {

const char *verify_text(long v) {
  switch (v) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "host name mismatch";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "unknown CA";
    default:
      return "certificate not accepted";
  }
}

// The reasons of OpenSSL's queued error, by what they mean here.
const char *reason_text(int reason) {
  switch (reason) {
    // The server's alerts about the certificate we presented.
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return "no client certificate accepted";
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
      return "protocol version";
    // Bytes that are no TLS records at all: a plain Modbus TCP device, or
    // anything else on the port.
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_UNEXPECTED_MESSAGE:
    case SSL_R_LENGTH_MISMATCH:
    case SSL_R_BAD_PACKET_LENGTH:
    case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
      return "not TLS";
    case SSL_R_NO_RENEGOTIATION:
    case SSL_R_TLSV1_ALERT_NO_RENEGOTIATION:
      return "renegotiation refused";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return "stream truncated";
    default:
      return nullptr;
  }
}

// The reason of the first error OpenSSL queued in this operation, 0 for none.
int queued_reason() {
  const unsigned long e = ERR_peek_error();
  return e != 0 && ERR_GET_LIB(e) == ERR_LIB_SSL ? ERR_GET_REASON(e) : 0;
}

}  // namespace

const char *handshake_failure(const TlsSession &t) {
  if (t.timed_out) return "handshake timed out";
  const long v = SSL_get_verify_result(ssl_of(t));
  if (v != X509_V_OK) return verify_text(v);
  const int reason = queued_reason();
  if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || (reason == 0 && t.os_error == 0))
    return "connection closed during the handshake";
  if (const char *text = reason_text(reason)) return text;
  if (t.os_error != 0) return "connection failed during the handshake";
  return "handshake failed";
}

TlsEnd io_end(TlsSession &t, int r) {
  const int e = SSL_get_error(ssl_of(t), r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return TlsEnd::Timeout;
  t.established = false;
  const int reason = queued_reason();
  if (e == SSL_ERROR_ZERO_RETURN) {
    t.ended = TlsEnd::Closed;  // an orderly end, no TLS failure
  } else if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || (e == SSL_ERROR_SYSCALL && t.os_error == 0)) {
    t.ended = TlsEnd::Truncated;
    t.error = "stream truncated";
  } else if (const char *text = reason_text(reason)) {
    t.ended = TlsEnd::Failed;
    t.error = text;
  } else if (t.renegotiation_asked) {
    t.ended = TlsEnd::Failed;
    t.error = "renegotiation refused";
  } else if (t.os_error != 0) {
    t.ended = TlsEnd::Broken;
    t.error = "connection failed";
  } else {
    t.ended = TlsEnd::Failed;
    t.error = "TLS error";
  }
  return t.ended;
}

}  // namespace qvx::platform::tls
