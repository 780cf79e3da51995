/*
 * Replaces the master's held socket with a new TCP connection and selects the TCP link, returning
 * 1, or 0 on failure.
 */
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"
#include "links/ipv4.hpp"

namespace qvx::links {

std::uint16_t connect_ip(MasterState &m, const char *ip, std::uint16_t port) {
  // Checked before release_socket, so a malformed address leaves the held connection open, whereas
  // a failed connect has already given it up.
  if (!is_dotted_ipv4(ip)) {
    finish(m, Reason::Refused);
    return 0;
  }
  release_socket(m);  // never leak the held one
  std::int32_t os_error = 0;
  const platform::SockHandle s = platform::tcp_connect(ip, port, &m.LastError, &os_error);
  if (s == platform::kNoSocket) {
    os_failed(m, os_error);  // refused, unreachable, no answer in time
    finish(m, Reason::NotFound);
    return 0;
  }
  take_socket(m, s, platform::Net::Stream);
  begin_link(m, LinkKind::Tcp);
  return 1;
}

}  // namespace qvx::links
