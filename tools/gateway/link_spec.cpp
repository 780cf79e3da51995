#include "link_spec.hpp"

#include <charconv>

namespace qvx::gw {
namespace {

// The whole text must be the number: "502x" fails because parsing stops before the end, and so do
// "+5" and values too large for `T`.
template <class T>
bool parse_number(std::string_view s, T &out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// "host:port", "[v6]:port", "host" (port 502).
std::string parse_host_port(std::string_view s, LinkSpec &l) {
  std::string_view host = s, port;
  if (!s.empty() && s[0] == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return "an IPv6 address needs its closing ']'";
    // "[::1]:503" gives the host `::1` without its brackets and leaves ":503" for the port.
    host = s.substr(1, close - 1);
    const std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "expected ':PORT' after ']'";
      port = rest.substr(1);
      if (port.empty()) return "the port is missing after ':'";
    }
  } else {
    const auto colon = s.rfind(':');
    if (colon != std::string_view::npos) {
      // A second colon without brackets leaves no telling where the address ends and the port
      // begins, as in "::1:502".
      if (s.find(':') != colon) return "write an IPv6 address in brackets: [::1]:502";
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
      if (port.empty()) return "the port is missing after ':'";
    }
  }
  if (host.empty()) return "the host is missing";
  if (host.find_first_of("/?#@ ") != std::string_view::npos) return "the host '" + std::string(host) + "' is not a host name or address";
  unsigned p = 502;
  // `p` is wider than the port field, so 70000 is seen and refused here rather than cut down by
  // the cast below.
  if (!port.empty() && (!parse_number(port, p) || p == 0 || p > 65535))
    return "the port '" + std::string(port) + "' is not 1 to 65535";
  l.host = host;
  l.port = static_cast<std::uint16_t>(p);
  return {};
}

// "/dev/ttyUSB0?baud=19200&parity=N&stop=1"
std::string parse_serial(std::string_view s, LinkSpec &l) {
  const auto q = s.find('?');
  const std::string_view path = s.substr(0, q);
  if (path.empty() || path[0] != '/') return "a serial link needs an absolute device path: rtu:///dev/ttyUSB0";
  l.path = path;
  std::string_view query = q == std::string_view::npos ? std::string_view{} : s.substr(q + 1);
  // Each turn cuts off one item: "baud=9600&parity=N" gives "baud=9600", then "parity=N". A
  // trailing '&' is accepted, an empty item between two is refused, and of a repeated `baud` the
  // last one counts.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return "'" + std::string(item) + "' is not NAME=VALUE";
    const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
    if (name == "baud") {
      if (!parse_number(value, l.baud) || l.baud == 0) return "baud=" + std::string(value) + " is not a baud rate";
    } else if (name == "parity") {
      // The library's serial link runs at 8N1.
      if (value != "N" && value != "n" && value != "none")
        return "parity=" + std::string(value) + ": the serial link runs without parity (8N1); use parity=N";
    } else if (name == "stop") {
      if (value != "1") return "stop=" + std::string(value) + ": the serial link runs with one stop bit (8N1)";
    } else if (name == "data") {
      if (value != "8") return "data=" + std::string(value) + ": the serial link runs with 8 data bits (8N1)";
    } else {
      return "unknown setting '" + std::string(name) + "' (baud, parity, stop, data)";
    }
  }
  return {};
}

}  // namespace

std::string LinkSpec::key() const {
  switch (kind) {
    case LinkKind::Tcp: return "tcp://" + host + ":" + std::to_string(port);
    case LinkKind::RtuOverTcp: return "rtutcp://" + host + ":" + std::to_string(port);
    case LinkKind::Udp: return "udp://" + host + ":" + std::to_string(port);
    case LinkKind::Rtu: return "rtu://" + path;
  }
  return {};
}

std::variant<LinkSpec, std::string> parse_link(std::string_view text) {
  LinkSpec l;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos)
    return std::string("expected SCHEME://..., one of tcp://, rtutcp://, udp://, rtu://");
  const std::string_view scheme = text.substr(0, sep), rest = text.substr(sep + 3);
  std::string error;
  if (scheme == "tcp" || scheme == "rtutcp" || scheme == "udp") {
    l.kind = scheme == "tcp" ? LinkKind::Tcp : scheme == "udp" ? LinkKind::Udp : LinkKind::RtuOverTcp;
    error = parse_host_port(rest, l);
  } else if (scheme == "rtu") {
    l.kind = LinkKind::Rtu;
    error = parse_serial(rest, l);
  } else if (scheme == "tls" || scheme == "ascii") {
    // Named apart from unknown schemes so that the user learns the spelling was right.
    error = std::string(scheme) + ":// links are not available in this build of the library";
  } else {
    error = "unknown scheme '" + std::string(scheme) + "' (tcp, rtutcp, udp, rtu)";
  }
  if (!error.empty()) return error;
  return l;
}

}  // namespace qvx::gw
