/*
 * Turns a link's text from the config into a LinkUrl, and a LinkUrl back into the text used for
 * keys and messages. parse_link splits off the scheme, sets the kind and hands the rest to
 * parse_host_port for network links or to parse_serial for serial lines, which fill the LinkUrl
 * they are given. Errors travel as strings, an empty one meaning success, until parse_link packs
 * the link or the error into its variant. No state outlives a call.
 */
#include "link_url.hpp"

#include <charconv>

#include "link.hpp"

namespace qvx::gw {
namespace {

// Accepts s only when the whole of it is a decimal number that fits T: "50x", "+5" and an overflow
// give false, and so does "-1" for the unsigned types used here. A false result does not mean out
// is untouched: "50x" leaves 50 in it.
template <class T>
bool parse_number(std::string_view s, T &out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

// "host:port", "[v6]:port", "host" (the scheme's usual port).
std::string parse_host_port(std::string_view s, LinkUrl &l, unsigned usual_port) {
  // l is written only after the last check, so an error leaves the host and port as they were.
  // "[::1]:1502" gives host "::1" and port "1502"; "plc" leaves port empty, which stands for
  // usual_port.
  std::string_view host = s, port;
  if (!s.empty() && s[0] == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return "an IPv6 address needs its closing ']'";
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
      // With more than one colon outside brackets, address and port cannot be told apart: in "::1"
      // the first colon is at 0 and the last at 1.
      if (s.find(':') != colon) return "write an IPv6 address in brackets: [::1]:502";
      host = s.substr(0, colon);
      port = s.substr(colon + 1);
      if (port.empty()) return "the port is missing after ':'";
    }
  }
  if (host.empty()) return "the host is missing";
  if (host.find_first_of("/?#@ ") != std::string_view::npos) return "the host '" + std::string(host) + "' is not a host name or address";
  unsigned p = usual_port;
  // The range is checked while p is still an unsigned: cast to 16 bits first, 70000 would pass as
  // 4464.
  if (!port.empty() && (!parse_number(port, p) || p == 0 || p > 65535))
    return "the port '" + std::string(port) + "' is not 1 to 65535";
  l.host = host;
  l.port = static_cast<std::uint16_t>(p);
  return {};
}

// "/dev/ttyUSB0?baud=19200&parity=N&data=8&stop=1&rs485=on", each setting once.
std::string parse_serial(std::string_view s, LinkUrl &l) {
  const auto q = s.find('?');
  const std::string_view path = s.substr(0, q);
  if (path.empty() || path[0] != '/') return "a serial link needs an absolute device path: rtu:///dev/ttyUSB0";
  l.path = path;
  // Set before the query is read, so that a data= setting can replace it.
  l.format.data_bits = l.kind == LinkKind::Ascii ? 7 : 8;
  std::string_view query = q == std::string_view::npos ? std::string_view{} : s.substr(q + 1);
  // Names are stored with a space on either side, so one that is part of another is not taken for
  // a repeat.
  std::string seen;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The item is cut off before it is checked, so the query shrinks on every pass. A trailing '&'
    // leaves it empty and ends the loop, while "stop=1&&baud=9600" yields an empty item, which is
    // refused for its missing '='.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return "'" + std::string(item) + "' is not NAME=VALUE";
    const std::string name(item.substr(0, eq)), value(item.substr(eq + 1));
    if (seen.find(" " + name + " ") != std::string::npos) return name + " is given twice";
    seen += " " + name + " ";
    const std::string given = name + "=" + value;
    if (name == "baud") {
      if (!parse_number(std::string_view(value), l.baud) || l.baud == 0) return given + " is not a baud rate";
    } else if (name == "parity") {
      if (value == "N" || value == "n" || value == "none") l.format.parity = 'N';
      else if (value == "E" || value == "e" || value == "even") l.format.parity = 'E';
      else if (value == "O" || value == "o" || value == "odd") l.format.parity = 'O';
      else return given + ": parity is N (none), E (even) or O (odd)";
    } else if (name == "data") {
      if (value != "7" && value != "8") return given + ": 7 or 8 data bits";
      l.format.data_bits = static_cast<std::uint8_t>(value[0] - '0');
    } else if (name == "stop") {
      if (value != "1" && value != "2") return given + ": 1 or 2 stop bits";
      l.format.stop_bits = static_cast<std::uint8_t>(value[0] - '0');
    } else if (name == "rs485") {
      if (value == "off") l.rs485 = 0;
      else if (value == "on") l.rs485 = 1;
      else if (value == "inverted") l.rs485 = 2;
      else return given + ": rs485 is off (the port as the system set it up), on (RTS on while sending) or inverted (RTS off while sending)";
    } else {
      return "unknown setting '" + name + "' (baud, parity, data, stop, rs485)";
    }
  }
  if (l.kind == LinkKind::Rtu && l.format.data_bits == 7)
    return "data=7: RTU frames are binary and need 8 data bits (7 is for ascii://)";
  return {};
}

}  // namespace

const char *rs485_name(std::uint8_t mode) { return mode == 1 ? "on" : mode == 2 ? "inverted" : "off"; }

const char *echo_name(std::uint8_t mode) { return mode == 1 ? "yes" : mode == 2 ? "no" : "learn"; }

std::string LinkUrl::line_settings() const {
  return std::to_string(baud) + " baud " + cli::line_format_name(format) +
         (rs485 ? std::string(", RS-485 ") + rs485_name(rs485) : std::string());
}

// The scheme is part of the key, so tcp and rtutcp to one host and port are different links. A
// serial key holds the scheme and path alone: two links to one port that differ in baud or parity
// still give the same key.
std::string LinkUrl::key() const {
  switch (kind) {
    case LinkKind::Tcp: return "tcp://" + host + ":" + std::to_string(port);
    case LinkKind::RtuOverTcp: return "rtutcp://" + host + ":" + std::to_string(port);
    case LinkKind::Udp: return "udp://" + host + ":" + std::to_string(port);
    case LinkKind::Rtu: return "rtu://" + path;
    case LinkKind::Tls: return "tls://" + host + ":" + std::to_string(port);
    case LinkKind::Ascii: return "ascii://" + path;
    case LinkKind::AsciiOverTcp: return "asciitcp://" + host + ":" + std::to_string(port);
  }
  return {};
}

std::variant<LinkUrl, std::string> parse_link(std::string_view text) {
  LinkUrl l;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos)
    return std::string("expected SCHEME://..., one of tcp://, rtutcp://, asciitcp://, udp://, tls://, rtu://, ascii://");
  const std::string_view scheme = text.substr(0, sep), rest = text.substr(sep + 3);
  std::string error;
  if (scheme == "tcp" || scheme == "rtutcp" || scheme == "asciitcp" || scheme == "udp") {
    l.kind = scheme == "tcp"      ? LinkKind::Tcp
             : scheme == "udp"    ? LinkKind::Udp
             : scheme == "rtutcp" ? LinkKind::RtuOverTcp
                                  : LinkKind::AsciiOverTcp;
    error = parse_host_port(rest, l, 502);
  } else if (scheme == "tls") {
    // Modbus/TCP Security's own port unless the link names one.
    l.kind = LinkKind::Tls;
    error = parse_host_port(rest, l, 802);
  } else if (scheme == "rtu" || scheme == "ascii") {
    l.kind = scheme == "rtu" ? LinkKind::Rtu : LinkKind::Ascii;
    error = parse_serial(rest, l);
  } else {
    error = "unknown scheme '" + std::string(scheme) + "' (tcp, rtutcp, asciitcp, udp, tls, rtu, ascii)";
  }
  if (!error.empty()) return error;
  return l;
}

}  // namespace qvx::gw
