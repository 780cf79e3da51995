/*
 * Replaces the held TCP connection with a new one once the address text has passed its check.
 */
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"
#include "links/framing.hpp"
#include "links/ipv4.hpp"
#include "links/tcp_stream.hpp"

namespace qvx::links {

std::uint16_t connect_ip(const char *ip, std::uint16_t port) {
  if (!is_dotted_ipv4(ip)) {
    finish(Reason::Refused);
    return 0;
  }
  mbap_framing.forget();
  release_socket();  // never leak the held one
  const platform::SockHandle s = platform::tcp_connect(ip, port, &master.LastError);
  if (s == platform::kNoSocket) {
    finish(Reason::NotFound);
    return 0;
  }
  master.ConnectSocket = s;
  // Needed even with a new socket: if it got the old handle's value, ReceiveNBytes would hand on
  // the earlier connection's bytes.
  ForgetReceived();
  begin_link(LinkKind::Tcp);
  return 1;
}

}  // namespace qvx::links
