// The connects by host name or IP literal: Modbus TCP, RTU frames over TCP,
// Modbus over UDP. Each changes the master state as the TCP connect does:
// the held socket goes first, and one that stands selects its link and
// restarts the read cycle on holding registers.
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"

namespace qvx::links {
namespace {

std::uint16_t connect_to(MasterState &m, const char *host, std::uint16_t port, platform::Net net, LinkKind kind) {
  if (host == nullptr || *host == '\0') {
    finish(m, Reason::Refused);
    return 0;
  }
  release_socket(m);  // never leak the held one
  // A name that does not resolve, and a listener that refuses or never
  // answers, are both a connect that found nothing.
  std::int32_t os_error = 0;
  const platform::SockHandle s = platform::net_connect(host, port, net, &m.LastError, nullptr, &os_error);
  if (s == platform::kNoSocket) {
    os_failed(m, os_error);  // refused, unreachable, no answer in time; 0 for a name not found
    finish(m, Reason::NotFound);
    return 0;
  }
  take_socket(m, s, net);
  begin_link(m, kind);
  return 1;
}

}  // namespace

void take_socket(MasterState &m, platform::SockHandle s, platform::Net net) {
  m.ConnectSocket = s;
  forget_connection(m);
  m.Sock.owner = s;
  // A stream socket comes with the usual receive limit already set on it.
  if (net == platform::Net::Stream) m.Sock.limit = {s, platform::kRecvWaitMs};
}

std::uint16_t connect_host(MasterState &m, const char *host, std::uint16_t port) {
  return connect_to(m, host, port, platform::Net::Stream, LinkKind::Tcp);
}

std::uint16_t connect_rtu_over_tcp(MasterState &m, const char *host, std::uint16_t port) {
  return connect_to(m, host, port, platform::Net::Stream, LinkKind::RtuOverTcp);
}

std::uint16_t connect_udp(MasterState &m, const char *host, std::uint16_t port) {
  return connect_to(m, host, port, platform::Net::Datagram, LinkKind::Udp);
}

std::uint16_t connect_ascii_over_tcp(MasterState &m, const char *host, std::uint16_t port) {
  return connect_to(m, host, port, platform::Net::Stream, LinkKind::AsciiOverTcp);
}

}  // namespace qvx::links
