#include "options.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace qvx::cli {
namespace {

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_dotted_ipv4(std::string_view s) {
  int parts = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    const auto v = parse_decimal(part);
    if (!v || *v > 255 || part.size() > 3) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// COM1 .. COM255 in any letter case: the numbered port of the serial link.
std::optional<std::uint16_t> com_number(std::string_view s) {
  if (s.size() < 4 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm')
    return std::nullopt;
  const auto n = parse_decimal(s.substr(3));
  if (!n || *n < 1 || *n > 255) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

// Options that take a value, with what the value means for error messages.
const char *value_option(char c) {
  switch (c) {
    case 'm': return "a mode: tcp, rtu or usb";
    case 'a': return "a unit address";
    case 'r': return "a start reference";
    case 'c': return "a count of values";
    case 't': return "a type: int16, uint16, hex, bits, int32, uint32, float or double";
    case 'l': return "a poll interval in ms";
    case 'p': return "a TCP port";
    case 'b': return "a baud rate";
    default: return nullptr;
  }
}

struct Raw {
  std::string mode = "tcp", unit, ref, count, type = "uint16", interval, port, baud;
  bool zero = false, word_order = false, once = false, json = false, help = false;
  std::vector<std::string> positional;
};

std::string range_error(const std::string &what, const std::string &given, const std::string &accepts) {
  return what + " '" + given + "': accepts " + accepts;
}

// Reads a decimal option value within [lo, hi]; an empty text keeps `out`.
bool number_in(const std::string &text, std::uint64_t lo, std::uint64_t hi, std::uint64_t &out) {
  if (text.empty()) return true;
  const auto v = parse_decimal(text);
  if (!v || *v < lo || *v > hi) return false;
  out = *v;
  return true;
}

std::string scan(const std::vector<std::string> &args, Raw &raw) {
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (only_positional || a.size() < 2 || a[0] != '-') {
      raw.positional.push_back(a);
      continue;
    }
    if (a == "--") { only_positional = true; continue; }
    if (a == "--json") { raw.json = true; continue; }
    if (a == "--help") { raw.help = true; continue; }
    if (a[1] == '-') return "unknown option " + a + " (see --help)";
    // A cluster of one-letter options, as getopt reads them: "-1B", "-a5", "-a 5".
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      switch (c) {
        case '0': raw.zero = true; continue;
        case '1': raw.once = true; continue;
        case 'B': raw.word_order = true; continue;
        case 'h': raw.help = true; continue;
        default: break;
      }
      const char *meaning = value_option(c);
      if (!meaning) {
        if (c >= '2' && c <= '9')
          return "unknown option " + a + " (write negative values after --, e.g. -- -5)";
        return std::string("unknown option -") + c + " (see --help)";
      }
      std::string value;
      if (k + 1 < a.size()) value = a.substr(k + 1);
      else if (i + 1 < args.size()) value = args[++i];
      else return std::string("-") + c + ": needs " + meaning;
      if (value.empty()) return std::string("-") + c + ": needs " + meaning;
      switch (c) {
        case 'm': raw.mode = value; break;
        case 'a': raw.unit = value; break;
        case 'r': raw.ref = value; break;
        case 'c': raw.count = value; break;
        case 't': raw.type = value; break;
        case 'l': raw.interval = value; break;
        case 'p': raw.port = value; break;
        case 'b': raw.baud = value; break;
        default: break;
      }
      break;  // the value took the rest of this argument
    }
  }
  return {};
}

std::string check(const Raw &raw, Options &o) {
  if (raw.mode == "tcp") o.mode = Mode::Tcp;
  else if (raw.mode == "rtu") o.mode = Mode::Rtu;
  else if (raw.mode == "usb") o.mode = Mode::Usb;
  else return range_error("-m", raw.mode, "tcp, rtu or usb");

  const auto type = value_type_from_name(raw.type);
  if (!type) return range_error("-t", raw.type, "int16, uint16, hex, bits, int32, uint32, float or double");
  o.type = *type;
  o.zero_based = raw.zero;
  o.other_word_order = raw.word_order;
  o.once = raw.once;
  o.json = raw.json;

  std::uint64_t v = o.unit;
  const std::uint64_t unit_lo = o.mode == Mode::Rtu ? 1 : 0;
  if (!number_in(raw.unit, unit_lo, 255, v))
    return range_error("-a", raw.unit, o.mode == Mode::Rtu ? "a unit address from 1 to 255 on RTU"
                                                           : "a unit address from 0 to 255");
  o.unit = static_cast<std::uint8_t>(v);

  v = o.interval_ms;
  if (!number_in(raw.interval, 10, 86'400'000, v))
    return range_error("-l", raw.interval, "a poll interval from 10 to 86400000 ms");
  o.interval_ms = static_cast<std::uint32_t>(v);

  v = o.tcp_port;
  if (!number_in(raw.port, 1, 65535, v)) return range_error("-p", raw.port, "a TCP port from 1 to 65535");
  o.tcp_port = static_cast<std::uint16_t>(v);

  v = o.baud;
  if (!number_in(raw.baud, 1200, 921600, v))
    return range_error("-b", raw.baud, "a baud rate from 1200 to 921600");
  o.baud = static_cast<std::uint32_t>(v);

  // The reference base decides what -r means: register address 0 is reference 1, or 0 with -0.
  const std::uint64_t base = o.zero_based ? 0 : 1;
  v = base;
  if (!number_in(raw.ref, base, 65534 + base, v))
    return range_error("-r", raw.ref, o.zero_based ? "a start reference from 0 to 65534 (with -0)"
                                                   : "a start reference from 1 to 65535 (0 to 65534 with -0)");
  o.start = static_cast<std::uint16_t>(v - base);

  // Positionals: the target (not on USB), then the values to write.
  std::size_t next = 0;
  if (o.mode != Mode::Usb) {
    if (raw.positional.empty())
      return o.mode == Mode::Tcp ? "missing target: -m tcp needs a host address such as 127.0.0.1"
                                 : "missing target: -m rtu needs a serial device such as /dev/ttyUSB0 or COM1";
    o.target = raw.positional[next++];
    if (o.mode == Mode::Tcp) {
      if (o.target == "localhost") o.target = "127.0.0.1";
      if (!is_dotted_ipv4(o.target))
        return "target '" + o.target + "': -m tcp accepts a dotted IPv4 address such as 127.0.0.1";
    } else if (const auto n = com_number(o.target)) {
      o.com_port = *n;
    }
  }

  const unsigned width = words_per_value(o.type);
  for (; next < raw.positional.size(); ++next) {
    const std::string &text = raw.positional[next];
    const auto bits = parse_value(o.type, text);
    if (!bits)
      return "write value '" + text + "': type " + value_type_name(o.type) + " accepts " + value_syntax(o.type) +
             (o.mode == Mode::Usb && o.writes.empty() ? " (-m usb takes no target)" : "");
    o.writes.push_back(*bits);
  }

  if (!o.writes.empty()) {
    if (!raw.count.empty()) return "-c: not used when writing; the values given set the count";
    if (o.writes.size() * width > kMaxWriteRegs)
      return "write values: accepts at most " + std::to_string(kMaxWriteRegs / width) + " values of type " +
             value_type_name(o.type) + " (" + std::to_string(kMaxWriteRegs) + " registers) in one write";
    o.count = static_cast<std::uint16_t>(o.writes.size());
  } else {
    const std::uint64_t most = kMaxReadRegs / width;
    v = 1;
    if (!number_in(raw.count, 1, most, v))
      return range_error("-c", raw.count, "a count from 1 to " + std::to_string(most) + " values of type " +
                                              value_type_name(o.type) + " (" + std::to_string(kMaxReadRegs) +
                                              " registers)");
    o.count = static_cast<std::uint16_t>(v);
  }

  // The register image and the device end at address 65534; a one-register
  // read also fetches the register after it.
  std::uint32_t span = o.words();
  if (o.writes.empty() && span < 2) span = 2;
  if (o.start + span > 65535) {
    return std::string("-r/-c: the ") + (o.writes.empty() ? "read" : "write") + " covers references " +
           std::to_string(o.reference(o.start)) + " to " + std::to_string(o.reference(o.start + span - 1)) +
           ", past the last register, " + std::to_string(o.reference(65534)) +
           (o.writes.empty() && o.words() == 1 ? " (a read of one register also fetches the next)" : "");
  }
  return {};
}

}  // namespace

std::uint32_t Options::words() const { return std::uint32_t{count} * words_per_value(type); }

ParseResult parse_args(const std::vector<std::string> &args) {
  ParseResult r;
  for (const std::string &a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {  // help wins over any other mistake
      r.help = true;
      return r;
    }
  }
  Raw raw;
  r.error = scan(args, raw);
  if (raw.help) {
    r.help = true;
    r.error.clear();
    return r;
  }
  if (r.error.empty()) r.error = check(raw, r.options);
  return r;
}

const char *help_text() {
  return R"(usage: quorvex [options] target [write values...]
Modbus master from the terminal: polls a block of registers and prints it,
or writes the values given after the target.
  target        -m tcp: dotted IPv4 address (localhost is 127.0.0.1)
                -m rtu: serial device (/dev/ttyUSB0, a pty) or COM1..COM255
                -m usb: no target
  write values  one value writes one register or one 32/64-bit value,
                several write consecutive registers; put negative values
                after --, e.g. quorvex 127.0.0.1 -r 5 -t int16 -- -12 7
options:
  -m tcp|rtu|usb  link (tcp)            -a N  unit address (1)
  -r N  start reference, counted from 1 (1)    -0  count references from 0
  -c N  number of values to read (1; at most 125 registers)
  -t T  value type (uint16): int16 uint16 hex bits int32 uint32 float double
        int32, uint32 and float take 2 registers, double 4
  -B    other word order for 32/64-bit values: low word first
        (default: high word first; a double as w1 w0 w3 w2)
  -1    poll once            -l N  poll interval in ms (1000)
  -p N  TCP port (502)       -b N  baud rate for RTU, 8N1 (19200)
  --json  one JSON object per poll    -h, --help  this text    --version
Reads use holding registers (function 3); when the device refuses them
the next read asks for input registers (function 4), and back again.
Polls until Ctrl-C, then prints how many polls were answered.
Exit status: 0 every poll or the write succeeded, 1 something failed,
2 bad arguments.
)";
}

}  // namespace qvx::cli
