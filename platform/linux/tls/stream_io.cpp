// Records after the handshake. OpenSSL keeps its record buffers for the
// life of the session (SSL_MODE_RELEASE_BUFFERS stays off): a send or a
// receive keeps no memory beyond the small block OpenSSL 3.0's record layer
// takes and frees around each record.
#include <climits>

#include "platform/linux/tls/session.hpp"

namespace qvx::platform {

QVX_HOT TlsEnd tls_send(TlsSession &t, const std::uint8_t *data, std::size_t n, TlsWait wait) {
  if (t.ssl == nullptr) return TlsEnd::Failed;
  if (!t.established) return t.ended;
  if (n == 0) return TlsEnd::Data;
  if (n > INT_MAX) return TlsEnd::Failed;
  tls::begin_op(t, wait);
  // Without partial writes SSL_write sends all of it or fails.
  const int r = SSL_write(tls::ssl_of(t), data, static_cast<int>(n));
  if (r == static_cast<int>(n)) return TlsEnd::Data;
  const TlsEnd end = tls::io_end(t, r);
  if (end != TlsEnd::Timeout) return end;
  // A record cut short cannot be taken up again: the stream is done.
  t.established = false;
  t.ended = TlsEnd::Broken;
  t.error = "send timed out";
  return end;
}

QVX_HOT TlsRead tls_recv(TlsSession &t, std::uint8_t *buf, std::size_t n, TlsWait wait) {
  if (t.ssl == nullptr) return {0, TlsEnd::Failed};
  if (!t.established) return {0, t.ended};
  if (n == 0) return {0, TlsEnd::Data};
  tls::begin_op(t, wait);
  const int len = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  const int r = SSL_read(tls::ssl_of(t), buf, len);
  if (r > 0) return {static_cast<std::size_t>(r), TlsEnd::Data};
  return {0, tls::io_end(t, r)};
}

bool tls_buffered(const TlsSession &t) { return t.ssl != nullptr && SSL_has_pending(tls::ssl_of(t)) == 1; }

void tls_close(TlsSession &t) {
  if (SSL *ssl = tls::ssl_of(t)) {
    if (t.established) {
      // Our close_notify, if the socket takes it now; the peer's is not waited for.
      tls::begin_op(t, {});
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);  // frees the BIO with it
  }
  if (t.method != nullptr) BIO_meth_free(static_cast<BIO_METHOD *>(t.method));
  SSL_CTX_free(tls::ctx_of(t));
  sock_release(t.sock);
  const char *error = t.error;
  t = TlsSession{};
  t.error = error;
}

}  // namespace qvx::platform
