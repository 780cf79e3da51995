#include "poller_args.hpp"

#include <charconv>
#include <optional>

namespace qvx::web {
namespace {

std::optional<std::uint64_t> decimal(const std::string &s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool number_in(const std::string &s, std::uint64_t lo, std::uint64_t hi, std::uint64_t &out) {
  const auto v = decimal(s);
  if (!v || *v < lo || *v > hi) return false;
  out = *v;
  return true;
}

std::string bad(char opt, const std::string &given, const std::string &accepts) {
  return std::string("-") + opt + " '" + given + "': accepts " + accepts;
}

// -t: the poller's type names, or mbpoll's table[:type] (4 holding, 3 input).
std::string parse_type(const std::string &s, Block &b) {
  if (s == "0" || s == "1" || s.rfind("0:", 0) == 0 || s.rfind("1:", 0) == 0)
    return "-t " + s + ": coils and discrete inputs are not supported yet";
  std::string type = s;
  if (s.size() >= 1 && (s[0] == '3' || s[0] == '4') && (s.size() == 1 || s[1] == ':')) {
    b.table = s[0] == '3' ? Table::Input : Table::Holding;
    type = s.size() > 2 ? s.substr(2) : "uint16";
    if (s.size() == 2) return bad('t', s, "a type after the colon");
  }
  if (type == "int") type = "int32";  // mbpoll's 32-bit integer
  const auto t = type_from_name(type);
  if (!t)
    return bad('t', s, "4 (holding), 3 (input), optionally with :int, :hex or :float, or one of int16 uint16 hex "
                       "bits int32 uint32 float double");
  b.type = *t;
  return {};
}

}  // namespace

std::string parse_poller_args(const std::vector<std::string> &args, PollerArgs &out) {
  std::string mode = "tcp", unit, ref, count, type, interval, port, baud;
  bool zero = false, high_first = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a[1] == '-') return "unknown option " + a + " (see --help)";
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      if (c == '0') { zero = true; continue; }
      if (c == 'B') { high_first = true; continue; }
      std::string *slot = nullptr;
      switch (c) {
        case 'm': slot = &mode; break;
        case 'a': slot = &unit; break;
        case 'r': slot = &ref; break;
        case 'c': slot = &count; break;
        case 't': slot = &type; break;
        case 'l': slot = &interval; break;
        case 'p': slot = &port; break;
        case 'b': slot = &baud; break;
        case 'P': break;
        default: return std::string("unknown option -") + c + " (see --help)";
      }
      std::string value;
      if (k + 1 < a.size()) value = a.substr(k + 1);
      else if (i + 1 < args.size()) value = args[++i];
      if (value.empty()) return std::string("-") + c + ": needs a value";
      if (c == 'P') {
        if (value != "none") return bad('P', value, "none (the serial link is 8N1)");
      } else {
        *slot = value;
      }
      break;  // the value took the rest of this argument
    }
  }

  Link &l = out.link;
  if (mode == "tcp") l.mode = Mode::Tcp;
  else if (mode == "rtu") l.mode = Mode::Rtu;
  else if (mode == "usb") l.mode = Mode::Usb;
  else return bad('m', mode, "tcp, rtu or usb");

  std::uint64_t v = 0;
  if (!port.empty()) {
    if (!number_in(port, 1, 65535, v)) return bad('p', port, "a TCP port from 1 to 65535");
    l.port = static_cast<std::uint16_t>(v);
  }
  if (!baud.empty()) {
    if (!number_in(baud, 1200, 921600, v)) return bad('b', baud, "a baud rate from 1200 to 921600");
    l.baud = static_cast<std::uint32_t>(v);
  }
  if (!unit.empty()) {
    if (!number_in(unit, l.mode == Mode::Rtu ? 1 : 0, 255, v)) return bad('a', unit, "a unit address up to 255");
    out.unit = static_cast<std::uint8_t>(v);
  }
  if (!interval.empty()) {
    if (!number_in(interval, 10, 86'400'000, v)) return bad('l', interval, "a poll interval from 10 to 86400000 ms");
    out.interval_ms = static_cast<std::uint32_t>(v);
  }

  Block &b = out.block;
  if (!type.empty()) {
    const std::string e = parse_type(type, b);
    if (!e.empty()) return e;
  }
  // mbpoll's word order: low word first unless -B.
  b.order = high_first ? Order::High : Order::Low;
  const std::uint64_t base = zero ? 0 : 1;
  if (!ref.empty()) {
    if (!number_in(ref, base, 65534 + base, v)) return bad('r', ref, zero ? "a reference from 0 to 65534" : "a reference from 1 to 65535");
    b.address = static_cast<std::uint16_t>(v - base);
  }
  if (!count.empty()) {
    if (!number_in(count, 1, kMaxReadRegs, v)) return bad('c', count, "a count from 1 to 125");
    b.count = static_cast<std::uint16_t>(v);
  }

  if (l.mode == Mode::Usb) {
    if (!positional.empty()) return "'" + positional[0] + "': -m usb takes no target";
    out.target = true;
  } else if (!positional.empty()) {
    if (positional.size() > 1) return "'" + positional[1] + "': quorvex-web takes one target and writes from the page";
    if (l.mode == Mode::Tcp) l.host = positional[0] == "localhost" ? "127.0.0.1" : positional[0];
    else l.device = positional[0];
    out.target = true;
    const std::string e = check_link(l, out.unit);
    if (!e.empty()) return e;
  }
  return {};
}

}  // namespace qvx::web
