// The connects by host name or IP literal: Modbus TCP, RTU frames over TCP,
// Modbus over UDP. Each changes the master state as the TCP connect does:
// the held socket goes first, and one that stands selects its link and
// restarts the read cycle on holding registers.
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"
#include "links/framing.hpp"

namespace qvx::links {
namespace {

std::uint16_t connect_to(const char *host, std::uint16_t port, platform::Net net, const Framing &framing,
                         LinkKind kind) {
  if (host == nullptr || *host == '\0') {
    finish(Reason::Refused);
    return 0;
  }
  framing.forget();
  release_socket();  // never leak the held one
  // A name that does not resolve, and a listener that refuses or never
  // answers, are both a connect that found nothing.
  const platform::SockHandle s = platform::net_connect(host, port, net, &master.LastError);
  if (s == platform::kNoSocket) {
    finish(Reason::NotFound);
    return 0;
  }
  master.ConnectSocket = s;
  begin_link(kind);
  return 1;
}

}  // namespace

std::uint16_t connect_host(const char *host, std::uint16_t port) {
  return connect_to(host, port, platform::Net::Stream, mbap_framing, LinkKind::Tcp);
}

std::uint16_t connect_rtu_over_tcp(const char *host, std::uint16_t port) {
  return connect_to(host, port, platform::Net::Stream, rtu_framing, LinkKind::RtuOverTcp);
}

std::uint16_t connect_udp(const char *host, std::uint16_t port) {
  return connect_to(host, port, platform::Net::Datagram, mbap_framing, LinkKind::Udp);
}

}  // namespace qvx::links
