// The TLS calls of a build without a TLS library (QUORVEX_TLS off, and
// Windows until it has a backend of its own): every session fails before
// anything is connected.
#include "platform/tls.hpp"

namespace qvx::platform {

bool tls_built_in() { return false; }

bool tls_load(TlsSession &t, const char *, const char *, const char *) {
  t.error = kTlsNotBuiltIn;
  t.os_error = 0;
  return false;
}

bool tls_handshake(TlsSession &t, SockHandle s, const char *, std::uint64_t) {
  t.sock = s;  // for tls_close, as a real session holds it
  t.error = kTlsNotBuiltIn;
  return false;
}

TlsEnd tls_send(TlsSession &, const std::uint8_t *, std::size_t, TlsWait) { return TlsEnd::Failed; }
TlsRead tls_recv(TlsSession &, std::uint8_t *, std::size_t, TlsWait) { return {0, TlsEnd::Failed}; }
bool tls_buffered(const TlsSession &) { return false; }
void tls_close(TlsSession &t) {
  sock_release(t.sock);
  t.sock = kNoSocket;
}

}  // namespace qvx::platform
