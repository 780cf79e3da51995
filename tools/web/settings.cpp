/*
 * Turns the JSON of a page or a workspace into checked settings and writes settings back as JSON.
 * Each parse function fills a structure field by field, then a check function that knows nothing
 * of JSON judges the combined values and answers with an empty string or the reason for refusal. A
 * whole workspace is parsed devices first, because blocks and trend keys refer to devices by
 * index, and it replaces the caller's settings only once all of it has passed. Links also convert
 * to and from the poller's options, and their keys tell which devices share one line or
 * connection.
 */
#include "settings.hpp"

#include <algorithm>
#include <charconv>

#include "json_fields.hpp"
#include "link.hpp"  // the poller's: the same words for the same link

namespace qvx::web {
namespace {

using nlohmann::json;

// These names are what the JSON holds and what link_key builds on, so changing one makes saved
// workspaces unreadable. The return after the switch serves a value outside the enumeration.
const char *mode_name(Mode m) {
  switch (m) {
    case Mode::Tcp: return "tcp";
    case Mode::Rtu: return "rtu";
    case Mode::Usb: return "usb";
    case Mode::RtuOverTcp: return "rtutcp";
    case Mode::Udp: return "udp";
    case Mode::Tls: return "tls";
    case Mode::Ascii: return "ascii";
    case Mode::AsciiOverTcp: return "asciitcp";
  }
  return "tcp";
}

// Text for error messages only; mode_from_name does not read it, so a new mode has to be added in
// both places.
constexpr const char *kModes = "tcp, rtutcp, asciitcp, udp, tls, rtu, ascii or usb";

// Compares against mode_name, so each spelling exists once. The match is case-sensitive, and a
// mode left out of this list can be written to JSON but not read back.
std::optional<Mode> mode_from_name(const std::string &n) {
  for (const Mode m : {Mode::Tcp, Mode::Rtu, Mode::Usb, Mode::RtuOverTcp, Mode::Udp, Mode::Tls, Mode::Ascii,
                       Mode::AsciiOverTcp})
    if (n == mode_name(m)) return m;
  return std::nullopt;
}

// The RS-485 modes of SetRS485 and the echo modes of SetLineEcho, by their
// numbers there.
constexpr const char *kRs485[] = {"untouched", "rts-on-send", "rts-off-send"};
// The position is the number stored in Link::echo, so the order is fixed. The same holds for
// kRs485 and Link::rs485.
constexpr const char *kEcho[] = {"learn", "echoes", "clean"};

// N is deduced from the table, so the bound follows its length. In kRs485, "rts-on-send" gives 1;
// a name not in the table gives nullopt.
template <std::size_t N>
std::optional<std::uint8_t> index_of(const char *const (&names)[N], const std::string &n) {
  for (std::size_t i = 0; i < N; ++i)
    if (n == names[i]) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// "8E1", "7o2": data bits, parity, stop bits.
std::optional<qvx::cli::LineFormat> format_from_name(const std::string &n) {
  // The length is tested first, which keeps the three index reads within the string.
  if (n.size() != 3 || (n[0] != '7' && n[0] != '8') || (n[2] != '1' && n[2] != '2')) return std::nullopt;
  // Clearing bit 0x20 turns a lower-case ASCII letter into its capital: 'e' (0x65) becomes 'E'
  // (0x45), so "7e1" and "7E1" give the same format.
  const char parity = static_cast<char>(n[1] & ~0x20);
  if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
  return qvx::cli::LineFormat{static_cast<std::uint8_t>(n[0] - '0'), parity, static_cast<std::uint8_t>(n[2] - '0')};
}

// The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative, hence
// below 0x20, and an accented name would be refused.
bool has_control(const std::string &s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What the library looks up: a host name or an IP literal. The port has a
// field of its own, so "host:port" is refused rather than taken for a name.
std::string check_host(const std::string &h) {
  // Only the first 60 bytes are echoed, so an overlong host cannot swell the message.
  const std::string shown = "link.host '" + h.substr(0, 60) + "': ";
  const char *accepts = "accepts a host name, an IPv4 address or an IPv6 address, such as plc.local, 127.0.0.1 or ::1";
  if (h.empty() || h.size() > 255) return shown + accepts;
  if (has_control(h) || h.find(' ') != std::string::npos)
    return shown + "holds a space or a control character; " + accepts;
  if (h.find_first_of("[]/") != std::string::npos) return shown + accepts;
  // Exactly one colon means "plc.local:502"; an IPv6 literal such as ::1 has at least two and
  // passes. Brackets were refused just above, so parse_link strips them before this check runs.
  if (std::count(h.begin(), h.end(), ':') == 1) return shown + "give the port in its own field; " + accepts;
  return {};
}

// A file of the server's machine, named by the page: a path the library
// opens as it is, never a shell word; what is in it is checked before a
// connect (link_files), and never shown.
std::string check_file_name(const char *field, const std::string &path) {
  const std::string shown = std::string("link.") + field;
  if (path.empty()) return shown + ": names no file; accepts the path of a PEM file on the server's machine";
  if (path.size() > 4096) return shown + ": a path of at most 4096 bytes";
  if (has_control(path)) return shown + ": holds a control character";
  return {};
}

bool parse_name(const json &o, std::string &name, const std::string &where, std::string &error) {
  if (!get_text(o, "name", true, name, where, error, kMaxName)) return false;
  if (has_control(name)) {
    error = where + "name: holds a control character";
    return false;
  }
  return true;
}

// Appends to b.rows, so the block should come in without rows. A row that gives no type keeps an
// empty one and follows the block's type through type_at. Whether there are more rows than values
// is left to check_block.
bool parse_rows(const json &o, Block &b, const std::string &at, std::string &error) {
  const json *rows = nullptr;
  if (!get_array(o, "rows", kMaxReadBits, true, rows, at, error)) return false;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const json &r = (*rows)[i];
    const std::string where = at + "rows[" + std::to_string(i) + "].";
    if (!r.is_object()) {
      error = at + "rows[" + std::to_string(i) + "] expects an object";
      return false;
    }
    Row row;
    if (!parse_name(r, row.name, where, error)) return false;
    if (r.contains("type")) {
      Type t = b.type;
      if (!get_name(r, "type", type_from_name, kTypeNames, t, where, error)) return false;
      row.type = t;
    }
    b.rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace

// Rows may be fewer than values: a value past the last row, or whose row has no type, takes the
// block's type. Bit tables ignore both and always report Uint16.
Type Block::type_at(unsigned i) const {
  if (is_bit_table(table)) return Type::Uint16;
  return i < rows.size() && rows[i].type ? *rows[i].type : type;
}

// Values can differ in width, so the offset is the sum of the widths before it: if values 0 and 1
// take 2 and 1 words, value 2 starts at offset 3. Bits take up no registers, and address_at counts
// them by index instead.
unsigned Block::offset_at(unsigned i) const {
  if (is_bit_table(table)) return 0;
  unsigned n = 0;
  for (unsigned k = 0; k < i; ++k) n += words_of(type_at(k));
  return n;
}

// The cast would wrap past 65535, but a block that passed check_block ends at 65534 or below. For
// a register block at 1000 whose first value takes 2 words, value 1 is at 1002; in a bit table it
// is at 1001.
std::uint16_t Block::address_at(unsigned i) const {
  return static_cast<std::uint16_t>(address + (is_bit_table(table) ? i : offset_at(i)));
}

// Returns 0 for anything that is not COM1 to COM255 in either case, which is why COM0 is refused
// too. The size limit allows one to three digits.
std::uint16_t com_number(std::string_view s) {
  if (s.size() < 4 || s.size() > 6 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm') return 0;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(s.data() + 3, s.data() + s.size(), n);
  // The end pointer must reach the end of the string, otherwise "COM1x" would pass as COM1.
  if (ec != std::errc{} || end != s.data() + s.size() || n < 1 || n > 255) return 0;
  return static_cast<std::uint16_t>(n);
}

// Linux counts these ports from 0, so COM3 becomes /dev/ttyS2. Any other name is returned
// unchanged.
std::string serial_device_path(const std::string &name) {
  const std::uint16_t com = com_number(name);
  return com ? "/dev/ttyS" + std::to_string(com - 1) : name;
}

// Links with equal keys count as one line or connection. A serial key leaves out mode and baud
// rate, so that two devices on one port with different settings meet in check_shared_lines; COM1
// and /dev/ttyS0 give the same key. A network key starts with the mode, so tcp and rtutcp to one
// host and port stay separate.
std::string link_key(const Link &l) {
  if (on_network(l.mode)) {
    std::string key = std::string(mode_name(l.mode)) + "|" + l.host + "|" + std::to_string(l.port);
    if (l.mode == Mode::Tls) key += "|" + l.ca + "|" + l.cert + "|" + l.key;
    return key;
  }
  if (on_serial_port(l.mode)) return "serial|" + serial_device_path(l.device);
  return mode_name(l.mode);
}

namespace {

// What two links with one key disagree on: its name and their two values.
struct Difference {
  // Stays null when the links agree; check_shared_lines tests this pointer, not the strings.
  const char *what = nullptr;
  std::string a, b;
};

// Expects links with equal keys that passed check_link: the name tables are indexed here without a
// bound. Only the first disagreement is reported, the mode before all else, since the later tests
// look at a.mode alone.
Difference difference(const Link &a, const Link &b) {
  using qvx::cli::line_format_name;
  if (a.mode != b.mode) return {"framing", mode_name(a.mode), mode_name(b.mode)};
  if (on_serial_port(a.mode)) {
    if (a.baud != b.baud) return {"baud rate", std::to_string(a.baud), std::to_string(b.baud)};
    if (line_format_name(a.line) != line_format_name(b.line))
      return {"line format", line_format_name(a.line), line_format_name(b.line)};
    if (a.rs485 != b.rs485) return {"RS-485 mode", kRs485[a.rs485], kRs485[b.rs485]};
  }
  // Outside the serial port branch because RTU and ASCII frames can also travel over a network
  // connection.
  if (serial_frames(a.mode) && a.echo != b.echo) return {"echo", kEcho[a.echo], kEcho[b.echo]};
  return {};
}

}  // namespace

// Visits each pair once, with the earlier device as `a` and the later as `b`, so the message
// blames the later one. The first conflict ends the search.
std::string check_shared_lines(const Settings &s) {
  for (std::size_t i = 0; i < s.devices.size(); ++i)
    for (std::size_t k = 0; k < i; ++k) {
      const Link &a = s.devices[k].link, &b = s.devices[i].link;
      if (link_key(a) != link_key(b)) continue;
      const Difference d = difference(a, b);
      if (!d.what) continue;
      const bool line = on_serial_port(a.mode) || on_serial_port(b.mode);
      // The keys are equal, so the place named from `a` holds for `b` as well.
      const std::string where = line ? serial_device_path(a.device) : a.host + " port " + std::to_string(a.port);
      return device_name(s, i) + " uses " + where + " with " + d.what + " " + d.b + " and " + device_name(s, k) +
             " with " + d.a + ": the devices on one " + (line ? "line" : "connection") + " share its " + d.what;
    }
  return {};
}

qvx::cli::LineFormat default_line(Mode m) {
  return m == Mode::Ascii ? qvx::cli::LineFormat{7, 'E', 1} : qvx::cli::LineFormat{8, 'N', 1};
}

// Returns an empty string when the link is fit. It tests ranges parse_link has already enforced,
// so a Link that did not come from JSON, such as one from link_of, can be checked too. It judges
// text and numbers only and opens neither device nor file.
std::string check_link(const Link &l, std::uint8_t unit) {
  if (on_network(l.mode)) {
    if (std::string e = check_host(l.host); !e.empty()) return e;
    if (l.port == 0) return "link.port 0: accepts a port from 1 to 65535";
  }
  if (on_serial_port(l.mode)) {
    // A std::string can hold a NUL while a C path ends at it, so the name shown and the name
    // opened could differ.
    if (l.device.empty() || l.device.size() > 255 || l.device.find('\0') != std::string::npos)
      return "link.device: accepts a serial device path such as /dev/ttyUSB0, or COM1 .. COM255";
    if (l.baud < 1200 || l.baud > 921600) return "link.baud: accepts a baud rate from 1200 to 921600";
    if (l.mode == Mode::Rtu && l.line.data_bits != 8)
      return "link.format " + qvx::cli::line_format_name(l.line) +
             ": RTU frames are binary and need 8 data bits (7 is for Modbus ASCII)";
    if (l.rs485 > 2) return "link.rs485: accepts untouched, rts-on-send or rts-off-send";
  }
  if (l.mode == Mode::Tls) {
    const std::pair<const char *, const std::string *> files[] = {{"ca", &l.ca}, {"cert", &l.cert}, {"key", &l.key}};
    for (const auto &[field, path] : files)
      if (std::string e = check_file_name(field, *path); !e.empty()) return e;
  }
  if (l.echo > 2) return "link.echo: accepts learn, echoes or clean";
  // Only links with serial frames refuse unit 0; the other modes may use it.
  if (serial_frames(l.mode) && unit == 0)
    return "unit 0: a broadcast in RTU and ASCII frames gets no reply; accepts 1 to 255";
  return {};
}

// Needs the complete block, as the limits depend on table, types and rows together. Bit tables are
// settled in their own branch and return before the register rules.
std::string check_block(const Block &b, const Capabilities &caps) {
  if (b.table == Table::Input && !caps.choose_table)
    return "input registers: this build of the library reads holding registers (and input registers only when "
           "the device refuses those)";
  if (b.rows.size() > b.count)
    return "rows: " + std::to_string(b.rows.size()) + " rows for " + std::to_string(b.count) + " values";
  // Once a row has its own type, count times one width no longer gives the size, and the summed
  // words decide instead.
  const bool typed = std::any_of(b.rows.begin(), b.rows.end(), [](const Row &r) { return r.type.has_value(); });
  if (is_bit_table(b.table)) {
    const char *what = b.table == Table::Coils ? "coils" : "discrete inputs";
    if (!caps.bits) return std::string(what) + ": this build of the library reads registers only";
    if (b.type != Type::Uint16 || typed) return std::string(what) + " hold bits, each 0 or 1: type uint16";
    if (b.count < 1 || b.count > kMaxReadBits)
      return "count " + std::to_string(b.count) + ": accepts 1 to " + std::to_string(kMaxReadBits) + " " + what +
             " in one read";
    // The sum is made in 32 bits so that it cannot wrap. Address 65530 with 5 values gives 65535
    // and passes, its last address being 65534; 6 values are refused.
    if (std::uint32_t{b.address} + b.count > 65535)
      return "the block covers addresses " + std::to_string(b.address) + " to " +
             std::to_string(b.address + b.count - 1) + ", past the last of the " + what + ", 65534";
    return {};
  }
  const unsigned width = words_of(b.type);
  // Whole values only: with a limit of 125 registers and 2 words per value, this gives 62.
  const unsigned most = kMaxReadRegs / width;
  if (b.count < 1 || (!typed && b.count > most))
    return "count " + std::to_string(b.count) + ": accepts 1 to " + std::to_string(most) + " values of type " +
           type_name(b.type) + " (" + std::to_string(kMaxReadRegs) + " registers in one read)";
  // The count is tested first because each value takes at least one register; a count beyond the
  // limit is then refused without summing the words.
  if (b.count > kMaxReadRegs || b.words() > kMaxReadRegs)
    return "the block's rows take " + std::to_string(b.count > kMaxReadRegs ? b.count : b.words()) +
           " registers; one read takes at most " + std::to_string(kMaxReadRegs);
  // The library widens a read of one register to two.
  const unsigned span = b.words() < 2 ? 2 : b.words();
  // Uses the widened span: one register at 65533 gives 65535 and passes, while one at 65534 would
  // also fetch 65535 and is refused.
  if (std::uint32_t{b.address} + span > 65535)
    return "the block covers addresses " + std::to_string(b.address) + " to " + std::to_string(b.address + span - 1) +
           ", past the last register, 65534" + (b.words() == 1 ? " (a read of one register also fetches the next)" : "");
  return {};
}

// Writes into `l` and `unit` as it goes, so after a failure they may be half filled and the caller
// should pass a scratch copy. Values already in them serve as defaults. Errors start at "link." or
// "unit"; parse_settings puts the device in front.
bool parse_link(const json &o, Link &l, std::uint8_t &unit, std::string &error) {
  const json *lo = nullptr;
  if (!get_object(o, "link", lo, "", error)) return false;
  // The mode decides which fields below are read, so it has no default.
  if (!lo->contains("mode")) {
    error = "link.mode: missing";
    return false;
  }
  if (!get_name(*lo, "mode", mode_from_name, kModes, l.mode, "link.", error)) return false;
  // A 64-bit scratch value: numbers are range-checked at this width and only then narrowed to
  // their fields.
  std::uint64_t v = 0;
  if (on_network(l.mode)) {
    if (!get_text(*lo, "host", false, l.host, "link.", error)) return false;
    // "[::1]" as a browser writes an IPv6 address; the library takes it bare.
    if (l.host.size() > 2 && l.host.front() == '[' && l.host.back() == ']') l.host = l.host.substr(1, l.host.size() - 2);
    v = l.mode == Mode::Tls ? 802 : l.port;  // Modbus/TCP Security's own port unless one is given
    if (!get_uint(*lo, "port", 1, 65535, true, v, "link.", error)) return false;
    l.port = static_cast<std::uint16_t>(v);
  }
  if (on_serial_port(l.mode)) {
    if (!get_text(*lo, "device", false, l.device, "link.", error)) return false;
    v = l.baud;
    if (!get_uint(*lo, "baud", 1200, 921600, true, v, "link.", error)) return false;
    l.baud = static_cast<std::uint32_t>(v);
    // Must follow the mode and precede the format: an ASCII link without a format gets 7E1, and a
    // given format overrides it.
    l.line = default_line(l.mode);
    if (!get_name(*lo, "format", format_from_name, "data bits, parity and stop bits such as 8N1, 8E1, 8N2 or 7E1",
                  l.line, "link.", error))
      return false;
    if (!get_name(*lo, "rs485", [](const std::string &n) { return index_of(kRs485, n); },
                  "untouched (the port as the system set it), rts-on-send or rts-off-send", l.rs485, "link.", error))
      return false;
  }
  if (l.mode == Mode::Tls) {
    const std::pair<const char *, std::string *> files[] = {{"ca", &l.ca}, {"cert", &l.cert}, {"key", &l.key}};
    for (const auto &[field, path] : files)
      if (!get_text(*lo, field, false, *path, "link.", error, 4096)) return false;
  }
  if (serial_frames(l.mode) &&
      !get_name(*lo, "echo", [](const std::string &n) { return index_of(kEcho, n); },
                "learn (read before the first write), echoes (the line copies every request back) or clean", l.echo,
                "link.", error))
    return false;
  v = unit;
  if (!get_uint(o, "unit", 0, 255, true, v, "", error)) return false;
  unit = static_cast<std::uint8_t>(v);
  // Runs last because some rules join several fields, such as RTU with 7 data bits or unit 0 with
  // serial frames.
  error = check_link(l, unit);
  return error.empty();
}

// `devices` must be at least 1, or the upper bound devices - 1 would wrap around; parse_settings
// refuses an empty list before it gets here.
bool parse_block(const json &o, Block &b, const std::string &where, std::size_t devices, const Capabilities &caps,
                 std::string &error) {
  if (!o.is_object()) {
    error = where + " expects an object";
    return false;
  }
  const std::string at = where + ".";
  std::uint64_t v = 0;
  if (!get_uint(o, "device", 0, devices - 1, true, v, at, error)) return false;
  b.device = static_cast<std::size_t>(v);
  if (!get_uint(o, "address", 0, 65534, false, v, at, error)) return false;
  b.address = static_cast<std::uint16_t>(v);
  v = b.count;
  // This is the bound for bit tables; check_block applies the tighter one for registers once table
  // and types are known.
  if (!get_uint(o, "count", 1, kMaxReadBits, true, v, at, error)) return false;
  b.count = static_cast<std::uint16_t>(v);
  if (!get_name(o, "table", table_from_name, kTableNames, b.table, at, error)) return false;
  if (!get_name(o, "type", type_from_name, kTypeNames, b.type, at, error)) return false;
  if (!get_name(o, "order", order_from_name, kOrderNames, b.order, at, error)) return false;
  // Comes after the type because parse_rows starts a row's type from b.type.
  if (!parse_rows(o, b, at, error)) return false;
  error = check_block(b, caps);
  if (!error.empty()) error = where + ": " + error;
  return error.empty();
}

bool parse_value_key(const json &o, ValueKey &k, const std::string &where, std::string &error) {
  if (!o.is_object()) {
    error = where + " expects an object";
    return false;
  }
  const std::string at = where + ".";
  std::uint64_t v = 0;
  // The number of devices is not known here, so the bound is the general maximum; parse_settings
  // then compares the index with the actual list.
  if (!get_uint(o, "device", 0, kMaxDevices - 1, true, v, at, error)) return false;
  k.device = static_cast<std::size_t>(v);
  if (!get_uint(o, "address", 0, 65534, false, v, at, error)) return false;
  k.address = static_cast<std::uint16_t>(v);
  return get_name(o, "table", table_from_name, kTableNames, k.table, at, error) &&
         get_name(o, "type", type_from_name, kTypeNames, k.type, at, error) &&
         get_name(o, "order", order_from_name, kOrderNames, k.order, at, error);
}

// Works on a local Settings and moves it to `out` at the very end, so a refused workspace leaves
// the caller's settings as they were. The first error ends the parse.
bool parse_settings(const json &j, Settings &out, const Capabilities &caps, std::string &error) {
  if (!j.is_object()) {
    error = "a workspace is a JSON object";
    return false;
  }
  Settings s;
  std::uint64_t v = s.interval_ms;
  // From 10 ms up to one day: 24 * 3600 * 1000 = 86,400,000 ms.
  if (!get_uint(j, "interval_ms", 10, 86'400'000, true, v, "", error)) return false;
  s.interval_ms = static_cast<std::uint32_t>(v);
  const json *devices = nullptr, *blocks = nullptr, *trend = nullptr;
  if (!get_array(j, "devices", kMaxDevices, false, devices, "", error)) return false;
  if (devices->empty()) {
    error = "devices: a workspace has at least one device";
    return false;
  }
  // Drops any device a default Settings starts with, so that devices[0] of the JSON gets index 0,
  // the number blocks and trend keys use.
  s.devices.clear();
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const json &d = (*devices)[i];
    const std::string where = "devices[" + std::to_string(i) + "]";
    if (!d.is_object()) {
      error = where + " expects an object";
      return false;
    }
    Device dev;
    if (!parse_name(d, dev.name, where + ".", error) || !get_bool(d, "connected", dev.connected, where + ".", error))
      return false;
    if (!parse_link(d, dev.link, dev.unit, error)) {
      error = where + "." + error;
      return false;
    }
    s.devices.push_back(std::move(dev));
  }
  if (!get_array(j, "blocks", kMaxBlocks, true, blocks, "", error)) return false;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    Block b;
    if (!parse_block((*blocks)[i], b, "blocks[" + std::to_string(i) + "]", s.devices.size(), caps, error)) return false;
    s.blocks.push_back(std::move(b));
  }
  if (!get_array(j, "trend", kMaxTrend, true, trend, "", error)) return false;
  for (std::size_t i = 0; i < trend->size(); ++i) {
    ValueKey k;
    if (!parse_value_key((*trend)[i], k, "trend[" + std::to_string(i) + "]", error)) return false;
    if (k.device >= s.devices.size()) {
      error = "trend[" + std::to_string(i) + "].device " + std::to_string(k.device) + ": no such device";
      return false;
    }
    s.trend.push_back(k);
  }
  // Needs all devices, since a conflict lies between two links that are each valid alone.
  error = check_shared_lines(s);
  if (!error.empty()) return false;
  out = std::move(s);
  return true;
}

// Writes only the fields the mode uses, under the names parse_link reads, so the result can be
// parsed again. For TLS it gives the paths of the files, not their contents.
nlohmann::json link_json(const Link &l) {
  json j{{"mode", mode_name(l.mode)}};
  if (on_network(l.mode)) j.update({{"host", l.host}, {"port", l.port}});
  if (l.mode == Mode::Tls) j.update({{"ca", l.ca}, {"cert", l.cert}, {"key", l.key}});
  // The remainder keeps the index inside the table even for a link that never went through
  // check_link.
  if (on_serial_port(l.mode))
    j.update({{"device", l.device}, {"baud", l.baud}, {"format", qvx::cli::line_format_name(l.line)},
              {"rs485", kRs485[l.rs485 % 3]}});
  if (serial_frames(l.mode)) j["echo"] = kEcho[l.echo % 3];
  return j;
}

// A row with neither name nor type is still written, as {}, because rows belong to values by
// position. "words" is derived from the other fields.
nlohmann::json block_json(const Block &b) {
  json rows = json::array();
  for (const Row &r : b.rows) {
    json row = json::object();
    if (!r.name.empty()) row["name"] = r.name;
    if (r.type) row["type"] = type_name(*r.type);
    rows.push_back(row);
  }
  return {{"device", b.device}, {"table", table_name(b.table)}, {"address", b.address}, {"count", b.count},
          {"type", type_name(b.type)}, {"order", order_name(b.order)}, {"rows", rows}, {"words", b.words()}};
}

nlohmann::json value_key_json(const ValueKey &k) {
  return {{"device", k.device}, {"table", table_name(k.table)}, {"address", k.address}, {"type", type_name(k.type)},
          {"order", order_name(k.order)}};
}

// Adds derived texts for display, "describe" and "shown", to the stored fields; workspace_json
// takes them out again.
nlohmann::json settings_json(const Settings &s) {
  json devices = json::array(), blocks = json::array(), trend = json::array();
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    const Device &d = s.devices[i];
    devices.push_back({{"name", d.name}, {"link", link_json(d.link)}, {"unit", d.unit}, {"connected", d.connected},
                       {"describe", describe(d.link)}, {"shown", device_name(s, i)}});
  }
  for (const Block &b : s.blocks) blocks.push_back(block_json(b));
  for (const ValueKey &k : s.trend) trend.push_back(value_key_json(k));
  // Needs at least one device, as front() of an empty vector is undefined; parse_settings
  // guarantees that for what it accepts.
  const Device &first = s.devices.front();
  // The first device's link also at the top, as a view of one device has it.
  return {{"devices", devices},     {"blocks", blocks},   {"interval_ms", s.interval_ms},
          {"trend", trend},         {"link", link_json(first.link)}, {"unit", first.unit},
          {"connected", first.connected}, {"describe", describe(first.link)}};
}

// Starts from settings_json and removes what is derived or duplicated, so a new display field
// there has to be erased here as well, or it ends up in saved workspaces.
nlohmann::json workspace_json(const Settings &s) {
  json j = settings_json(s);
  for (const char *shown : {"link", "unit", "connected", "describe"}) j.erase(shown);
  for (json &d : j["devices"]) {
    d.erase("describe");
    d.erase("shown");
  }
  for (json &b : j["blocks"]) b.erase("words");
  // Marks the file's kind; parse_settings does not look at it.
  j["quorvex-web workspace"] = 1;
  return j;
}

// The quotes are part of the result: 1 gives "rts-on-send" in double quotes. Mode 0 leaves the
// port untouched and gives an empty string, as does a number above 2.
std::string rs485_setting(std::uint8_t mode) {
  return mode == 0 || mode > 2 ? std::string() : "\"" + std::string(kRs485[mode]) + "\"";
}

// Unnamed devices are counted from 1 for people: index 0 is "device 1". An index past the end also
// gets a number instead of failing.
std::string device_name(const Settings &s, std::size_t i) {
  if (i < s.devices.size() && !s.devices[i].name.empty()) return s.devices[i].name;
  return "device " + std::to_string(i + 1);
}

// The target is the device or the host depending on the mode, and empty for USB. A COM name stays
// as written in the target and its number goes to com_port, which is 0 for a plain path.
qvx::cli::Options link_options(const Link &l) {
  qvx::cli::Options o;
  o.mode = l.mode;
  o.target = on_serial_port(l.mode) ? l.device : on_network(l.mode) ? l.host : std::string();
  o.com_port = on_serial_port(l.mode) ? com_number(l.device) : 0;
  o.tcp_port = l.port;
  o.baud = l.baud;
  o.line = l.line;
  o.rs485 = l.rs485;
  o.echo = l.echo;
  o.ca_file = l.ca;
  o.cert_file = l.cert;
  o.key_file = l.key;
  return o;
}

// The reverse of link_options. com_port is not copied, since link_options derives it from the
// device name again, and an empty network target leaves the default host in place.
Link link_of(const qvx::cli::Options &o) {
  Link l;
  l.mode = o.mode;
  if (on_serial_port(o.mode)) l.device = o.target;
  else if (on_network(o.mode) && !o.target.empty()) l.host = o.target;  // an IPv6 address without its brackets
  l.port = o.tcp_port;
  l.baud = o.baud;
  l.line = o.line;
  l.rs485 = o.rs485;
  l.echo = o.echo;
  l.ca = o.ca_file;
  l.cert = o.cert_file;
  l.key = o.key_file;
  return l;
}

std::string describe(const Link &l) { return qvx::cli::describe_link(link_options(l)); }

}  // namespace qvx::web
