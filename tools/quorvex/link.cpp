#include "link.hpp"

#include "resolve.hpp"

namespace qvx::cli {
namespace {

// The library looks the name up and tries each of its addresses.
template <class Master>
std::uint16_t connect_host(Master &q, const Options &o) {
  const char *host = o.target.c_str();
  switch (o.mode) {
    case Mode::RtuOverTcp: return q.ConnectRtuOverTcp(host, o.tcp_port);
    case Mode::AsciiOverTcp: return q.ConnectAsciiOverTcp(host, o.tcp_port);
    case Mode::Udp: return q.ConnectUDP(host, o.tcp_port);
    case Mode::Tls:
      return q.ConnectTLS(host, o.tcp_port, o.ca_file.c_str(), o.cert_file.c_str(), o.key_file.c_str());
    default: return q.ConnectHost(host, o.tcp_port);
  }
}

// The line as the options set it up, then the port: its format, and the
// driver's RS-485 mode when -R or -F asks for one (else none is touched).
template <class Master>
std::uint16_t connect_port(Master &q, const Options &o) {
  if (q.SetLineFormat(o.line.data_bits, o.line.parity, o.line.stop_bits) != 1) return 0;
  if (q.SetRS485(o.rs485, 0, 0) != 1) return 0;
  if (o.mode == Mode::Ascii) return q.ConnectAsciiPath(o.target.c_str(), o.baud);
  return o.com_port != 0 ? q.ConnectPort(o.com_port, o.baud) : q.ConnectPortPath(o.target.c_str(), o.baud);
}

// Both classes connect one way: the same operations by the same names.
template <class Master>
LinkOpen open_any(Master &q, const Options &o) {
  LinkOpen r;
  switch (o.mode) {
    case Mode::Tcp:
    case Mode::RtuOverTcp:
    case Mode::AsciiOverTcp:
    case Mode::Udp:
    case Mode::Tls:
      r.tried = true;
      r.ok = connect_host(q, o) == 1;
      if (!r.ok) r.error = tls_failure(q.LastTlsError());
      if (!r.ok && r.error.empty() && !resolves(o.target)) r.error = "cannot resolve '" + o.target + "'";
      r.os_error = r.ok ? 0 : q.LastOsError();
      break;
    case Mode::Rtu:
    case Mode::Ascii:
      r.tried = true;
      r.ok = connect_port(q, o) == 1;
      r.os_error = r.ok ? 0 : q.LastOsError();
      break;
    case Mode::Usb:
      r.tried = true;
      r.ok = q.ConnectUSB() == 1;
      break;
  }
  return r;
}

}  // namespace

std::string tls_failure(const char *last_tls_error) {
  return last_tls_error && *last_tls_error ? std::string("TLS: ") + last_tls_error : std::string();
}

std::string line_format_name(const LineFormat &f) {
  return std::to_string(f.data_bits) + f.parity + std::to_string(f.stop_bits);
}

std::string host_and_port(const Options &o) {
  // check_target() refuses host:port and strips brackets, so a colon in a parsed target means
  // IPv6: "::1" with port 502 gives "[::1]:502".
  const bool ipv6 = o.target.find(':') != std::string::npos;
  return (ipv6 ? "[" + o.target + "]" : o.target) + ":" + std::to_string(o.tcp_port);
}

LinkOpen open_link(QuorvexNET::Quorvex &q, const Options &o) { return open_any(q, o); }
LinkOpen open_link(QuorvexNET::QuorvexMaster &q, const Options &o) { return open_any(q, o); }

std::string describe_link(const Options &o) {
  if (!o.targets.empty()) {
    // The one-target text with the list in place of its host and port.
    std::string list;
    for (const Target &t : o.targets) list += (list.empty() ? "" : ", ") + host_and_port(o.for_target(t));
    const Options first = o.for_target(o.targets[0]);
    const std::string one = describe_link(first);
    return one.substr(0, one.size() - host_and_port(first).size() - 1) + " to " + std::to_string(o.targets.size()) +
           " targets (" + list + ")";
  }
  switch (o.mode) {
    case Mode::Tcp: return "Modbus TCP " + host_and_port(o);
    case Mode::RtuOverTcp: return "Modbus RTU over TCP " + host_and_port(o);
    case Mode::AsciiOverTcp: return "Modbus ASCII over TCP " + host_and_port(o);
    case Mode::Udp: return "Modbus UDP " + host_and_port(o);
    case Mode::Tls: return "Modbus/TCP Security " + host_and_port(o);
    case Mode::Rtu:
    case Mode::Ascii:
      return std::string(o.mode == Mode::Rtu ? "Modbus RTU " : "Modbus ASCII ") + o.target + " at " +
             std::to_string(o.baud) + " baud " + line_format_name(o.line) + (o.rs485 == 1 ? ", RS-485 (RTS on while sending)" : o.rs485 == 2 ? ", RS-485 (RTS off while sending)" : "");
    case Mode::Usb: return "USB HID device";
  }
  return {};
}

}  // namespace qvx::cli
