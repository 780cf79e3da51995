#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <string_view>

#include "args.hpp"

namespace qvx::cli {
namespace {

// Strict unsigned decimal: the whole text must be digits. A sign, a space or a trailing letter
// fails, and so does a value beyond 64 bits, which from_chars reports through ec, so callers never
// get a wrapped number.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// COM1 .. COM255 in any letter case: the numbered port of the serial link.
std::optional<std::uint16_t> com_number(std::string_view s) {
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' (0x43) compares as 'c'
  // (0x63). The size test must come first, as it keeps the indexing in range.
  if (s.size() < 4 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm')
    return std::nullopt;
  const auto n = parse_decimal(s.substr(3));
  if (!n || *n < 1 || *n > 255) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::string range_error(const std::string &what, const std::string &given, const std::string &accepts) {
  return what + " '" + given + "': accepts " + accepts;
}

// Reads a decimal option value within [lo, hi]; an empty text keeps `out`.
bool number_in(const std::string &text, std::uint64_t lo, std::uint64_t hi, std::uint64_t &out) {
  // Success with `out` untouched lets callers seed it with the default before the call.
  if (text.empty()) return true;
  const auto v = parse_decimal(text);
  if (!v || *v < lo || *v > hi) return false;
  out = *v;
  return true;
}

// "1", "1,3,5:7" (mbpoll's ranges) or "5-7": every address from lo to 255, in the order given.
std::optional<std::vector<std::uint8_t>> parse_units(std::string_view s, std::uint64_t lo) {
  std::vector<std::uint8_t> out;
  while (true) {
    const std::size_t comma = s.find(',');
    const std::string_view item = s.substr(0, comma);
    const std::size_t dash = item.find_first_of(":-");
    const auto first = parse_decimal(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_decimal(item.substr(dash + 1));
    // An empty item fails in parse_decimal(), so "1,,3" and a trailing comma are refused. The
    // bounds are tested before the loop below narrows to 8 bits. "1,3,5:7" gives 1, 3, 5, 6, 7; a
    // repeated address is kept and polled again.
    if (!first || !last || *first < lo || *last > 255 || *first > *last) return std::nullopt;
    for (std::uint64_t u = *first; u <= *last; ++u) out.push_back(static_cast<std::uint8_t>(u));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// 0.01 to 10 seconds, as mbpoll takes it, in whole milliseconds.
std::optional<std::uint32_t> parse_seconds(const std::string &s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The range is written as a negated test so that NaN, which from_chars can parse and which fails
  // both comparisons, is refused as well.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !(v >= 0.01 && v <= 10.0)) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(v * 1000));
}

// The serial settings mbpoll takes: only those of the 8N1 link are possible here.
std::string check_line(const RawArgs &raw) {
  if (!raw.parity.empty() && raw.parity != "none")
    return range_error("-P", raw.parity, "none only: the serial link is 8N1 (no parity)");
  if (!raw.databits.empty() && raw.databits != "8")
    return range_error("-d", raw.databits, "8 only: the serial link is 8N1");
  if (!raw.stopbits.empty() && raw.stopbits != "1")
    return range_error("-s", raw.stopbits, "1 only: the serial link is 8N1");
  return {};
}

std::string check_type(const RawArgs &raw, Options &o) {
  if (!raw.type.empty()) {
    const auto c = parse_type_option(raw.type);
    if (!c)
      return range_error("-t", raw.type,
                         "4 (holding), 3 (input), 4:T or 3:T with T = hex, int, float or a type name, a "
                         "type name alone: int16, uint16, hex, bits, int32, uint32, float or double, or 0 "
                         "(coils) or 1 (discrete inputs)");
    if (is_bit_table(c->table) && o.mode == Mode::Usb)
      return "-t " + raw.type + ": the USB device's reports carry registers only (-t 4 or -t 3)";
    o.type = c->type;
    o.table = c->table;
    o.table_given = c->table_given;
    o.hex_as_number = c->hex_as_number;
  }
  o.high_word_first = raw.high_word_first;
  if (o.high_word_first) {
    o.order32 = kHighWordFirst32;
    o.order64 = kOrders64[0];
  }
  // Applied after -B, so --order64 wins for 64-bit values while order32 keeps what -B chose.
  if (!raw.order64.empty()) {
    const auto order = order64_from_name(raw.order64);
    if (!order) return range_error("--order64", raw.order64, "ABCDEFGH, EFGHABCD, GHEFCDAB or HGFEDCBA");
    o.order64 = *order;
  }
  return {};
}

std::string check_numbers(const RawArgs &raw, Options &o) {
  // Unit 0 is a broadcast in RTU frames, which no slave answers, so addresses start at 1 there.
  const std::uint64_t unit_lo = rtu_frames(o.mode) ? 1 : 0;
  if (!raw.units.empty()) {
    const auto units = parse_units(raw.units, unit_lo);
    if (!units)
      return range_error("-a", raw.units,
                         std::string(rtu_frames(o.mode) ? "slave addresses from 1 to 255 on RTU"
                                                         : "slave addresses from 0 to 255") +
                             ", one or a list such as 1,3,5:7");
    o.units = *units;
  }

  // v starts as the default, so an absent option writes the same value back. The range is checked
  // before the narrowing cast, which therefore loses nothing; port, baud and reference follow the
  // same pattern.
  std::uint64_t v = o.interval_ms;
  if (!number_in(raw.interval, 10, 86'400'000, v))
    return range_error("-l", raw.interval, "a poll period from 10 to 86400000 ms");
  o.interval_ms = static_cast<std::uint32_t>(v);

  if (!raw.timeout.empty()) {
    const auto ms = parse_seconds(raw.timeout);
    if (!ms) return range_error("-o", raw.timeout, "a reply time-out from 0.01 to 10 seconds");
    o.timeout_ms = *ms;
  }

  v = o.tcp_port;
  if (!number_in(raw.port, 1, 65535, v)) return range_error("-p", raw.port, "a TCP or UDP port from 1 to 65535");
  o.tcp_port = static_cast<std::uint16_t>(v);

  v = o.baud;
  if (!number_in(raw.baud, 1200, 921600, v))
    return range_error("-b", raw.baud, "a baud rate from 1200 to 921600");
  o.baud = static_cast<std::uint32_t>(v);

  // The reference base decides what -r means: register address 0 is reference 1, or 0 with -0.
  const std::uint64_t base = o.zero_based ? 0 : 1;
  v = base;
  if (raw.ref.find_first_of(",:") != std::string::npos)
    return "-r '" + raw.ref + "': takes one start reference (lists are for -a)";
  if (!number_in(raw.ref, base, 65534 + base, v))
    return range_error("-r", raw.ref, o.zero_based ? "a start reference from 0 to 65534 (with -0)"
                                                   : "a start reference from 1 to 65535 (0 to 65534 with -0)");
  // v is at least base, so the subtraction cannot go below 0: -r 1 gives address 0 and -r 65535
  // gives 65534, while with -0 the number is the address itself.
  o.start = static_cast<std::uint16_t>(v - base);
  return {};
}

std::string check_target(const std::string &t, Options &o) {
  if (o.mode == Mode::Rtu) {
    if (const auto n = com_number(t)) o.com_port = *n;
    return {};
  }
  // An IPv6 literal has two colons at least; in brackets it may be followed
  // by a port, which belongs to -p.
  if (!t.empty() && t[0] == '[') {
    const std::size_t close = t.find(']');
    if (close == std::string::npos || close == 1) return "target '" + t + "': an IPv6 address in brackets lacks its ']'";
    if (close + 1 != t.size())
      return "target '" + t + "': give the port with -p, e.g. -p 1502 " + t.substr(1, close - 1);
    // Called from check(), t refers to o.target itself, so this assignment changes t too and
    // nothing may read t after it. "[::1]" is stored as "::1"; host_and_port() puts the brackets
    // back.
    o.target = t.substr(1, close - 1);
    return {};
  }
  const std::size_t colons = static_cast<std::size_t>(std::count(t.begin(), t.end(), ':'));
  // One colon is read as host:port. None means a plain name or an IPv4 address, and two or more
  // pass as a bare IPv6 literal, whose validity is not tested here.
  if (colons == 1) return "target '" + t + "': give the port with -p, e.g. -p 1502 " + t.substr(0, t.find(':'));
  return {};
}

// One item of a list of targets: "host", "host:port", "[v6]", "[v6]:port"
// or a bare IPv6 literal (two colons or more), which takes -p's port.
std::string list_item(const std::string &item, std::uint16_t default_port, Target &t) {
  const std::string named = "target '" + item + "' in the list: ";
  std::string port;
  bool has_port = false;
  if (item[0] == '[') {
    const std::size_t close = item.find(']');
    if (close == std::string::npos || close == 1) return named + "an IPv6 address in brackets lacks its ']'";
    t.host = item.substr(1, close - 1);
    if (close + 1 < item.size()) {
      if (item[close + 1] != ':') return named + "only ':PORT' may follow the ']'";
      port = item.substr(close + 2);
      has_port = true;
    }
  } else if (std::count(item.begin(), item.end(), ':') == 1) {
    t.host = item.substr(0, item.find(':'));
    port = item.substr(item.find(':') + 1);
    has_port = true;
  } else {
    t.host = item;
  }
  if (t.host.empty()) return named + "a host name or an IP address goes before the port";
  if (t.host.find_first_of("/\\") != std::string::npos)
    return named + "a serial device, not a host; poll a serial line on its own with -m rtu";
  std::uint64_t v = default_port;
  if (has_port && (port.empty() || !number_in(port, 1, 65535, v))) return named + "accepts a port from 1 to 65535";
  t.port = static_cast<std::uint16_t>(v);
  return {};
}

// "h1,h2:1503,[::1]:1504": several network targets, polled together. A
// comma never appears in a host name, so the list is one word and the
// write values after it keep their place.
std::string check_target_list(const std::string &list, Options &o) {
  if (!on_network(o.mode))
    return "target '" + list + "': a list of targets is for -m tcp, rtutcp, udp and tls; a serial line is one target";
  std::string_view rest = list;
  std::set<std::pair<std::string, std::uint16_t>> seen;
  for (std::size_t n = 1;; ++n) {
    const std::size_t comma = rest.find(',');
    const std::string item(rest.substr(0, comma));
    if (item.empty()) return "target list '" + list + "': item " + std::to_string(n) + " is empty";
    if (n > kMaxTargets)
      return "target list '" + list.substr(0, 40) + "...': accepts at most " + std::to_string(kMaxTargets) + " targets";
    Target t;
    if (std::string err = list_item(item, o.tcp_port, t); !err.empty()) return err;
    if (!seen.emplace(t.host, t.port).second)
      return "target '" + item + "' in the list: the same host and port as an earlier one (slaves behind one "
             "address are -a's: -a 1,2)";
    o.targets.push_back(std::move(t));
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
}

// --fallback-input asks for the other register table when the device
// refuses holding registers; it means nothing elsewhere.
std::string check_fallback(const Options &o) {
  if (!o.fallback_input) return {};
  if (o.mode == Mode::Usb) return "--fallback-input: the USB device's reports name no table";
  if (o.device_id) return "--fallback-input: for register reads; --id reads the device identification";
  if (!o.writes.empty()) return "--fallback-input: for reads; a write goes to holding registers";
  if (is_bit_table(o.table)) return "--fallback-input: for register reads; -t 0 and -t 1 read coils and discrete inputs";
  if (o.table == Table::Input)
    return "--fallback-input: reads input registers when holding registers are refused; -t 3 reads them already";
  return {};
}

// Modbus/TCP Security takes its three files and port 802 unless -p says
// otherwise; the other links take none of the files.
std::string check_tls(const RawArgs &raw, Options &o) {
  if (o.mode != Mode::Tls) {
    for (const auto *given : {&raw.ca, &raw.cert, &raw.key}) {
      if (given->empty()) continue;
      const char *name = given == &raw.ca ? "--ca" : given == &raw.cert ? "--cert" : "--key";
      return std::string(name) + ": a file of -m tls; -m " + raw.mode + " takes none";
    }
    return {};
  }
  if (raw.ca.empty() || raw.cert.empty() || raw.key.empty())
    return "-m tls: needs --ca FILE (the CA that signed the device), --cert FILE and --key FILE (this client's "
           "certificate and key, PEM)";
  o.ca_file = raw.ca;
  o.cert_file = raw.cert;
  o.key_file = raw.key;
  o.tcp_port = 802;
  return {};
}

// --id reads the identification of one slave: nothing to choose, nothing to write.
std::string check_device_id(const RawArgs &raw, const Options &o) {
  if (o.mode == Mode::Usb) return "--id: the USB device's reports carry registers only";
  if (!o.writes.empty()) return "--id: reads the device identification; it takes no write values";
  if (o.units.size() > 1) return "--id -a '" + raw.units + "': reads the identification of one slave";
  // Looks at the raw texts, because Options holds defaults and cannot show whether an option was
  // given.
  if (!raw.type.empty() || !raw.ref.empty() || !raw.count.empty())
    return "--id: -t, -r and -c do not apply to the device identification";
  return {};
}

std::string check(const RawArgs &raw, Options &o, TargetRule target) {
  if (raw.mode == "tcp") o.mode = Mode::Tcp;
  else if (raw.mode == "rtu") o.mode = Mode::Rtu;
  else if (raw.mode == "usb") o.mode = Mode::Usb;
  else if (raw.mode == "rtutcp") o.mode = Mode::RtuOverTcp;
  else if (raw.mode == "udp") o.mode = Mode::Udp;
  else if (raw.mode == "tls") o.mode = Mode::Tls;
  else return range_error("-m", raw.mode, "tcp, rtu, usb, rtutcp, udp or tls");
  if (std::string err = check_tls(raw, o); !err.empty()) return err;

  o.zero_based = raw.zero;
  o.once = raw.once;
  o.json = raw.json;
  o.quiet = raw.quiet;
  o.device_id = raw.device_id;
  o.trace = raw.trace;
  o.paced = raw.paced;
  o.fallback_input = raw.fallback_input;
  if (std::string err = check_line(raw); !err.empty()) return err;
  if (std::string err = check_type(raw, o); !err.empty()) return err;
  if (std::string err = check_numbers(raw, o); !err.empty()) return err;

  // Positionals: the target (not on USB), then the values to write.
  std::size_t next = 0;
  if (o.mode != Mode::Usb && !(raw.positional.empty() && target == TargetRule::Optional)) {
    if (raw.positional.empty())
      return on_network(o.mode) ? "missing target: -m " + raw.mode + " needs a host, such as 127.0.0.1, ::1 or localhost"
                                 : "missing target: -m rtu needs a serial device such as /dev/ttyUSB0 or COM1";
    o.target = raw.positional[next++];
    const bool list = o.target.find(',') != std::string::npos;
    if (std::string err = list ? check_target_list(o.target, o) : check_target(o.target, o); !err.empty()) return err;
  }

  const unsigned width = words_per_value(o.type);
  for (; next < raw.positional.size(); ++next) {
    const std::string &text = raw.positional[next];
    const ValueType syntax = o.hex_as_number ? ValueType::Uint16 : o.type;
    const auto bits = parse_value(syntax, text);
    if (!bits)
      return "write value '" + text + "': type " + value_type_name(o.type) + " accepts " + value_syntax(syntax) +
             (o.mode == Mode::Usb && o.writes.empty() ? " (-m usb takes no target)" : "");
    o.writes.push_back(*bits);
  }

  if (!o.targets.empty()) {
    const std::string names = "'" + o.target + "' names " + std::to_string(o.targets.size()) + " targets";
    if (o.device_id) return "--id: reads the identification of one device; " + names;
    if (!o.writes.empty()) return "write values: a write goes to one target; " + names + " (a list is for polling)";
  }
  if (std::string err = check_fallback(o); !err.empty()) return err;
  if (o.device_id) return check_device_id(raw, o);
  const bool bits = is_bit_table(o.table);
  const std::string items = o.table == Table::Coils ? "coils" : "discrete inputs";
  if (!o.writes.empty()) {
    if (o.table == Table::Inputs) return "write values: discrete inputs (-t 1) are read-only; coils are -t 0";
    if (!raw.count.empty()) return "-c: not used when writing; the values given set the count";
    if (o.units.size() > 1) return "-a '" + raw.units + "': a list of slaves is for reading; a write goes to one slave";
    if (bits && o.writes.size() > kMaxWriteBits)
      return "write values: accepts at most " + std::to_string(kMaxWriteBits) + " coils in one write";
    if (!bits && o.writes.size() * width > kMaxWriteRegs)
      return "write values: accepts at most " + std::to_string(kMaxWriteRegs / width) + " values of type " +
             value_type_name(o.type) + " (" + std::to_string(kMaxWriteRegs) + " registers) in one write";
    o.count = static_cast<std::uint16_t>(o.writes.size());
  } else {
    const std::uint64_t most = bits ? kMaxReadBits : kMaxReadRegs / width;
    std::uint64_t v = 1;
    if (!number_in(raw.count, 1, most, v))
      return range_error("-c", raw.count,
                         "a count from 1 to " + std::to_string(most) +
                             (bits ? " " + items + " (one read)"
                                   : " values of type " + std::string(value_type_name(o.type)) + " (" +
                                         std::to_string(kMaxReadRegs) + " registers)"));
    o.count = static_cast<std::uint16_t>(v);
  }

  // The images and the device end at address 65534.
  if (o.start + o.words() > 65535) {
    return std::string("-r/-c: the ") + (o.writes.empty() ? "read" : "write") + " covers references " +
           std::to_string(o.reference(o.start)) + " to " + std::to_string(o.reference(o.start + o.words() - 1)) +
           ", past the last " + (bits ? items.substr(0, items.size() - 1) : "register") + ", " +
           std::to_string(o.reference(65534));
  }
  return {};
}

}  // namespace

std::uint32_t Options::words() const { return std::uint32_t{count} * words_per_value(type); }

Options Options::for_target(const Target &t) const {
  Options one = *this;
  one.target = t.host;
  one.tcp_port = t.port;
  one.targets.clear();
  return one;
}

ParseResult parse_args(const std::vector<std::string> &args, TargetRule target) {
  ParseResult r;
  for (const std::string &a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {  // help wins over any other mistake
      r.help = true;
      return r;
    }
  }
  RawArgs raw;
  r.error = scan_args(args, raw);
  // Copied before the checks, so callers get the list along with an error too; the early help
  // return above leaves it empty.
  r.given = raw.given;
  // Version counts only when the scan found no error, help even with one, and help wins when both
  // are set. check() is not run, so neither needs a target.
  if (raw.help || (raw.version && r.error.empty())) {
    r.help = raw.help;
    r.version = !raw.help;
    r.error.clear();
    return r;
  }
  if (r.error.empty()) r.error = check(raw, r.options, target);
  return r;
}

bool looks_like_serial_port(std::string_view target) {
  if (target.rfind("/dev/", 0) == 0) return true;
  if (target.rfind("\\\\.\\", 0) == 0) target.remove_prefix(4);
  return com_number(target).has_value();
}

}  // namespace qvx::cli
