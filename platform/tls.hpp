// A TLS client session on a connected TCP socket, for Modbus/TCP Security:
// TLS 1.2 or later, the server's certificate checked against a CA file and
// the host it was reached by, the client's certificate and key presented.
// The caller owns the session's storage, one per connection; the TLS
// library's own objects hang off it from tls_load to tls_close and are
// shared with no other session. Builds without TLS (QUORVEX_TLS off, and
// Windows for now) have the same calls, which fail with kTlsNotBuiltIn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"

namespace qvx::platform {

// Whether this build speaks TLS at all.
bool tls_built_in();

// The failure text of a build without TLS.
inline constexpr const char kTlsNotBuiltIn[] = "TLS is not built in";

// What one send or receive is allowed: the bytes must have gone or come by
// `deadline_ms` (now_ms's clock; 0: nothing is waited for, only what can go
// or is there now). A wait whose deadline is still whole takes `whole_ms`,
// the limit kept set on the socket, so the usual receive is one call.
struct TlsWait {
  std::uint64_t deadline_ms = 0;
  std::uint32_t whole_ms = 0;
};

enum class TlsEnd : std::uint8_t {
  Data,       // bytes came (or, for a send, all went)
  Timeout,    // the wait ran out; the session stays usable for a receive
  Closed,     // the peer ended the stream with close_notify
  Truncated,  // the stream ended without close_notify
  Broken,     // the connection under TLS failed (a reset, an error of the socket)
  Failed,     // TLS itself failed: an alert, a record that does not open; `error` says which
};

struct TlsSession {
  void *ctx = nullptr;     // the credentials: trusted CA, certificate and key
  void *ssl = nullptr;     // the connection, from tls_handshake on
  void *method = nullptr;  // the socket glue's method table, one per session
  SockHandle sock = kNoSocket;
  // The wait of the operation under way, and what the socket glue found.
  TlsWait wait{};
  std::uint32_t recv_limit_ms = 0;  // the receive limit as last set on `sock`
  bool timed_out = false;           // the last operation's wait ran out
  bool asked_for_cert = false;      // the server asked for our certificate
  bool established = false;         // the handshake ended and nothing failed since
  bool renegotiation_asked = false; // the server asked for one (and was refused)
  TlsEnd ended = TlsEnd::Failed;    // how the stream ended, once it has (established is false)
  // The last failure: a short static text ("" when none), and the system's
  // error code where a file or the socket failed (0 otherwise).
  const char *error = "";
  std::int32_t os_error = 0;
};

// Reads the trusted CA certificates, the client's certificate (with any
// chain after it) and its key, all PEM, into a fresh context of `t`, and
// checks that the key belongs to the certificate. An encrypted key is
// refused, never asked a passphrase for. False with `error` (and
// `os_error` for a file that cannot be read) and nothing held.
bool tls_load(TlsSession &t, const char *ca_file, const char *cert_file, const char *key_file);

// The handshake on connected socket `s` (blocking mode), which `t` takes
// over: the server must present a certificate the CA signed for `host` (a
// DNS name, or an IPv4 or IPv6 literal matched as an address), ask for
// ours, and (under TLS 1.2; under 1.3 the first receive tells) accept it.
// Everything ends by `deadline_ms`. False with `error`; tls_close then
// closes the socket. `t` must not move while it is open.
bool tls_handshake(TlsSession &t, SockHandle s, const char *host, std::uint64_t deadline_ms);


// Sends all `n` bytes. Anything but Data leaves the stream unusable. Once
// the stream has ended, sends and receives give how it ended.
TlsEnd tls_send(TlsSession &t, const std::uint8_t *data, std::size_t n, TlsWait wait);

struct TlsRead {
  std::size_t got;
  TlsEnd end;
};
// One receive of at most `n` bytes: what has come, once at least one byte
// is there, or how the wait ended. The session keeps its record buffers,
// so memory stays as it is however many records pass (OpenSSL 3.0 still
// takes and gives back a small block for each record it seals or opens).
TlsRead tls_recv(TlsSession &t, std::uint8_t *buf, std::size_t n, TlsWait wait);

// Whether the session holds bytes already taken off the socket (decrypted or
// still raw), which no wait on the socket would show.
bool tls_buffered(const TlsSession &t);

// Sends close_notify when the session stands (without waiting for room or
// for the peer's), frees the TLS objects and closes the socket. `error`
// stays as it was. A session with nothing held is left alone.
void tls_close(TlsSession &t);

}  // namespace qvx::platform
