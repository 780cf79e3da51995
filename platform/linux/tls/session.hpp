// The OpenSSL objects behind a TlsSession, and the parts of the backend the
// session's files share.
#pragma once

#include <openssl/ssl.h>

#include "platform/tls.hpp"

namespace qvx::platform::tls {

inline SSL_CTX *ctx_of(const TlsSession &t) { return static_cast<SSL_CTX *>(t.ctx); }
inline SSL *ssl_of(const TlsSession &t) { return static_cast<SSL *>(t.ssl); }

// The BIO that carries the session's records on its socket under its wait
// (socket_bio.cpp): it never raises SIGPIPE, and a receive that ends its
// wait in the middle of a record still ends at the deadline. Null when
// OpenSSL cannot make one.
BIO *socket_bio(TlsSession &t);

// Starts an operation: its wait, and nothing found yet. Clears this
// thread's OpenSSL error queue, which SSL_get_error reads.
void begin_op(TlsSession &t, TlsWait wait);

// The text for a handshake that failed (failure.cpp).
const char *handshake_failure(const TlsSession &t);
// How a send or receive that gave `r` ended, after begin_op; sets `error`
// on anything but Data and Timeout.
TlsEnd io_end(TlsSession &t, int r);

}  // namespace qvx::platform::tls
