// Modbus/TCP Security's connect. The files come first: one that cannot be
// used refuses the connect with nothing changed, as a missing host does.
// Then the held link goes, the TCP connect and the handshake share one
// limit, and a session that stands selects the TLS link.
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"

namespace qvx::links {
namespace {

std::uint16_t refused(MasterState &m, const platform::TlsSession &t) {
  m.TlsError = t.error;
  m.LastError = t.os_error;
  os_failed(m, t.os_error);  // why a file could not be read
  finish(m, Reason::Refused);
  return 0;
}

}  // namespace

std::uint16_t connect_tls(MasterState &m, const char *host, std::uint16_t port, const char *cafile,
                          const char *certfile, const char *keyfile) {
  m.TlsError = "";
  platform::TlsSession fresh;
  if (host == nullptr || *host == '\0') {
    finish(m, Reason::Refused);
    return 0;
  }
  if (!platform::tls_load(fresh, cafile, certfile, keyfile)) return refused(m, fresh);
  release_socket(m);  // never leak the held one
  m.Tls = fresh;      // the credentials only: nothing points into the session yet
  std::uint64_t deadline = 0;
  std::int32_t os_error = 0;
  const platform::SockHandle s =
      platform::net_connect(host, port, platform::Net::Stream, &m.LastError, &deadline, &os_error);
  if (s == platform::kNoSocket) {
    os_failed(m, os_error);
    platform::tls_close(m.Tls);
    finish(m, Reason::NotFound);
    return 0;
  }
  if (!platform::tls_handshake(m.Tls, s, host, deadline)) {
    m.TlsError = m.Tls.error;
    m.LastError = m.Tls.os_error;
    os_failed(m, m.Tls.os_error);
    platform::tls_close(m.Tls);  // and the socket with it
    finish(m, Reason::Tls);
    return 0;
  }
  take_socket(m, s, platform::Net::Stream);
  begin_link(m, LinkKind::Tls);
  return 1;
}

}  // namespace qvx::links
