#include "commands.hpp"

#include <algorithm>
#include <charconv>

#include "link.hpp"  // the poller's: the same words for the same link

namespace qvx::web {
namespace {

using nlohmann::json;

const char *mode_name(Mode m) {
  switch (m) {
    case Mode::Tcp: return "tcp";
    case Mode::Rtu: return "rtu";
    case Mode::Usb: return "usb";
    case Mode::RtuOverTcp: return "rtutcp";
    case Mode::Udp: return "udp";
  }
  return "tcp";
}

// A whole number field within [lo, hi]; a missing field keeps `out` when it
// is optional.
bool get_uint(const json &o, const char *key, std::uint64_t lo, std::uint64_t hi, bool optional,
              std::uint64_t &out, const std::string &where, std::string &error) {
  const auto it = o.find(key);
  if (it == o.end()) {
    if (optional) return true;
    error = where + key + ": missing (a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    return false;
  }
  bool ok = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (it->is_number_float()) {
    const double d = it->get<double>();
    ok = d >= 0 && d <= 4.0e9 && d == static_cast<double>(static_cast<std::uint64_t>(d));
  }
  const std::uint64_t v = !ok ? 0 : it->is_number_float() ? static_cast<std::uint64_t>(it->get<double>())
                                                          : it->get<std::uint64_t>();
  if (!ok || v < lo || v > hi) {
    std::string given = it->dump();
    if (given.size() > 40) given = given.substr(0, 40) + "...";
    error = where + key + " " + given + ": accepts a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
    return false;
  }
  out = v;
  return true;
}

// A text field; a missing one keeps `out` when optional.
bool get_text(const json &o, const char *key, bool optional, std::string &out, const std::string &where,
              std::string &error) {
  const auto it = o.find(key);
  if (it == o.end()) {
    if (optional) return true;
    error = where + key + ": missing";
    return false;
  }
  if (!it->is_string()) {
    error = where + key + ": expects text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// A field that names one of an enumeration's values.
template <class E, class FromName>
bool get_name(const json &o, const char *key, FromName from_name, const char *accepts, E &out,
              const std::string &where, std::string &error) {
  std::string name;
  if (!get_text(o, key, true, name, where, error)) return false;
  if (o.find(key) == o.end()) return true;
  const auto v = from_name(name);
  if (!v) {
    error = where + key + " '" + name.substr(0, 40) + "': accepts " + accepts;
    return false;
  }
  out = *v;
  return true;
}

bool get_object(const json &o, const char *key, const json *&out, std::string &error) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_object()) {
    error = std::string(key) + ": expects an object";
    return false;
  }
  out = &*it;
  return true;
}

bool parse_link(const json &o, Link &l, std::uint8_t &unit, std::string &error) {
  const json *lo = nullptr;
  if (!get_object(o, "link", lo, error)) return false;
  std::string mode;
  if (!get_text(*lo, "mode", false, mode, "link.", error)) return false;
  if (mode == "tcp") l.mode = Mode::Tcp;
  else if (mode == "rtu") l.mode = Mode::Rtu;
  else if (mode == "usb") l.mode = Mode::Usb;
  else if (mode == "rtutcp") l.mode = Mode::RtuOverTcp;
  else if (mode == "udp") l.mode = Mode::Udp;
  else {
    error = "link.mode '" + mode.substr(0, 40) + "': accepts tcp, rtu, usb, rtutcp or udp";
    return false;
  }
  std::uint64_t v = 0;
  if (on_network(l.mode)) {
    if (!get_text(*lo, "host", false, l.host, "link.", error)) return false;
    // "[::1]" as a browser writes an IPv6 address; the library takes it bare.
    if (l.host.size() > 2 && l.host.front() == '[' && l.host.back() == ']') l.host = l.host.substr(1, l.host.size() - 2);
    v = l.port;
    if (!get_uint(*lo, "port", 1, 65535, true, v, "link.", error)) return false;
    l.port = static_cast<std::uint16_t>(v);
  } else if (l.mode == Mode::Rtu) {
    if (!get_text(*lo, "device", false, l.device, "link.", error)) return false;
    v = l.baud;
    if (!get_uint(*lo, "baud", 1200, 921600, true, v, "link.", error)) return false;
    l.baud = static_cast<std::uint32_t>(v);
  }
  v = unit;
  if (!get_uint(o, "unit", 0, 255, true, v, "", error)) return false;
  unit = static_cast<std::uint8_t>(v);
  error = check_link(l, unit);
  return error.empty();
}

bool parse_block(const json &o, Block &b, const std::string &where, const Capabilities &caps,
                 std::string &error) {
  if (!o.is_object()) {
    error = where + " expects an object";
    return false;
  }
  const std::string at = where + ".";
  std::uint64_t v = 0;
  if (!get_uint(o, "address", 0, 65534, false, v, at, error)) return false;
  b.address = static_cast<std::uint16_t>(v);
  v = b.count;
  if (!get_uint(o, "count", 1, kMaxReadBits, true, v, at, error)) return false;
  b.count = static_cast<std::uint16_t>(v);
  if (!get_name(o, "table", table_from_name, "holding, input, coils or discrete", b.table, at, error)) return false;
  if (!get_name(o, "type", type_from_name, "int16, uint16, hex, bits, int32, uint32, float or double", b.type, at,
                error))
    return false;
  if (!get_name(o, "order", order_from_name, "high, low, library or little", b.order, at, error)) return false;
  error = check_block(b, caps);
  if (!error.empty()) error = where + ": " + error;
  return error.empty();
}

Parsed fail(std::string e) { return Parsed{std::nullopt, std::move(e)}; }

// What the library looks up: a host name or an IP literal. The port has a
// field of its own, so "host:port" is refused rather than taken for a name.
std::string check_host(const std::string &h) {
  const std::string shown = "link.host '" + h.substr(0, 60) + "': ";
  const char *accepts = "accepts a host name, an IPv4 address or an IPv6 address, such as plc.local, 127.0.0.1 or ::1";
  if (h.empty() || h.size() > 255) return shown + accepts;
  if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return shown + "holds a space or a control character; " + accepts;
  if (h.find_first_of("[]/") != std::string::npos) return shown + accepts;
  if (std::count(h.begin(), h.end(), ':') == 1) return shown + "give the port in its own field; " + accepts;
  return {};
}

}  // namespace

std::uint16_t com_number(std::string_view s) {
  if (s.size() < 4 || s.size() > 6 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm') return 0;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(s.data() + 3, s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || n < 1 || n > 255) return 0;
  return static_cast<std::uint16_t>(n);
}

std::string check_link(const Link &l, std::uint8_t unit) {
  switch (l.mode) {
    case Mode::Tcp:
    case Mode::RtuOverTcp:
    case Mode::Udp:
      if (std::string e = check_host(l.host); !e.empty()) return e;
      if (l.port == 0) return "link.port 0: accepts a port from 1 to 65535";
      if (l.mode == Mode::RtuOverTcp && unit == 0) return "unit 0: a broadcast in RTU frames gets no reply; accepts 1 to 255";
      break;
    case Mode::Rtu:
      if (l.device.empty() || l.device.size() > 255 || l.device.find('\0') != std::string::npos)
        return "link.device: accepts a serial device path such as /dev/ttyUSB0, or COM1 .. COM255";
      if (l.baud < 1200 || l.baud > 921600) return "link.baud: accepts a baud rate from 1200 to 921600";
      if (unit == 0) return "unit 0: a broadcast on RTU gets no reply; accepts 1 to 255";
      break;
    case Mode::Usb: break;
  }
  return {};
}

std::string check_block(const Block &b, const Capabilities &caps) {
  if (b.table == Table::Input && !caps.choose_table)
    return "input registers: this build of the library reads holding registers (and input registers only when "
           "the device refuses those)";
  if (is_bit_table(b.table)) {
    const char *what = b.table == Table::Coils ? "coils" : "discrete inputs";
    if (!caps.bits) return std::string(what) + ": this build of the library reads registers only";
    if (b.type != Type::Uint16) return std::string(what) + " hold bits, each 0 or 1: type uint16";
    if (b.count < 1 || b.count > kMaxReadBits)
      return "count " + std::to_string(b.count) + ": accepts 1 to " + std::to_string(kMaxReadBits) + " " + what +
             " in one read";
    if (std::uint32_t{b.address} + b.count > 65535)
      return "the block covers addresses " + std::to_string(b.address) + " to " +
             std::to_string(b.address + b.count - 1) + ", past the last of the " + what + ", 65534";
    return {};
  }
  const unsigned width = words_of(b.type);
  const unsigned most = kMaxReadRegs / width;
  if (b.count < 1 || b.count > most)
    return "count " + std::to_string(b.count) + ": accepts 1 to " + std::to_string(most) + " values of type " +
           type_name(b.type) + " (" + std::to_string(kMaxReadRegs) + " registers in one read)";
  // The library widens a read of one register to two.
  const unsigned span = b.words() < 2 ? 2 : b.words();
  if (std::uint32_t{b.address} + span > 65535)
    return "the block covers addresses " + std::to_string(b.address) + " to " + std::to_string(b.address + span - 1) +
           ", past the last register, 65534" + (b.words() == 1 ? " (a read of one register also fetches the next)" : "");
  return {};
}

bool depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Parsed parse_command(std::string_view body, const Capabilities &caps) {
  if (body.size() > kMaxBody) return fail("request too large: at most " + std::to_string(kMaxBody) + " bytes");
  if (!depth_within(body, kMaxDepth))
    return fail("malformed JSON: arrays and objects nested deeper than " + std::to_string(kMaxDepth) + " levels");
  const json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return fail("malformed JSON");
  if (!j.is_object()) return fail("expects a JSON object with a \"cmd\" field");
  std::string cmd, error;
  if (!get_text(j, "cmd", false, cmd, "", error)) return fail(error);

  if (cmd == "connect") {
    ConnectCmd c{{}, 1};
    if (!parse_link(j, c.link, c.unit, error)) return fail(error);
    return {c, {}};
  }
  if (cmd == "disconnect") return {DisconnectCmd{}, {}};
  if (cmd == "rate") {
    std::uint64_t v = 0;
    if (!get_uint(j, "interval_ms", 10, 86'400'000, false, v, "", error)) return fail(error);
    return {RateCmd{static_cast<std::uint32_t>(v)}, {}};
  }
  if (cmd == "blocks") {
    const auto it = j.find("blocks");
    if (it == j.end() || !it->is_array()) return fail("blocks: expects an array of blocks");
    if (it->size() > kMaxBlocks) return fail("blocks: at most " + std::to_string(kMaxBlocks) + " blocks");
    BlocksCmd c;
    for (std::size_t i = 0; i < it->size(); ++i) {
      Block b;
      if (!parse_block((*it)[i], b, "blocks[" + std::to_string(i) + "]", caps, error)) return fail(error);
      c.blocks.push_back(b);
    }
    return {std::move(c), {}};
  }
  if (cmd == "write") {
    Block b;  // the written value, checked as a one-value block would be
    if (!get_name(j, "table", table_from_name, "holding or coils", b.table, "", error)) return fail(error);
    if (b.table == Table::Input || b.table == Table::Discrete)
      return fail(std::string("write: ") + (b.table == Table::Input ? "input registers" : "discrete inputs") +
                  " are read-only; writes go to holding registers or coils");
    if (b.table == Table::Coils && !caps.bits) return fail("write: this build of the library writes registers only");
    std::uint64_t v = 0;
    if (!get_uint(j, "address", 0, 65534, false, v, "", error)) return fail(error);
    b.address = static_cast<std::uint16_t>(v);
    if (!get_name(j, "type", type_from_name, "int16, uint16, hex, bits, int32, uint32, float or double", b.type, "",
                  error))
      return fail(error);
    if (!get_name(j, "order", order_from_name, "high, low, library or little", b.order, "", error)) return fail(error);
    if (std::uint32_t{b.address} + words_of(b.type) > 65535)
      return fail("address " + std::to_string(b.address) + ": a " + type_name(b.type) + " there runs past the last register, 65534");
    const auto it = j.find("value");
    if (it == j.end()) return fail("value: missing");
    if (b.table == Table::Coils) {
      if (b.type != Type::Uint16) return fail("write: coils hold bits, each 0 or 1: type uint16");
      const auto bit = parse_write_value(Type::Uint16, *it, error);
      if (!bit) return fail(error);
      if (*bit > 1) return fail("value: a coil accepts 0 (off) or 1 (on)");
      return {WriteCmd{b.table, b.address, b.type, b.order, *bit}, {}};
    }
    const auto bits = parse_write_value(b.type, *it, error);
    if (!bits) return fail(error);
    return {WriteCmd{b.table, b.address, b.type, b.order, *bits}, {}};
  }
  return fail("unknown command '" + cmd.substr(0, 40) + "': accepts connect, disconnect, blocks, rate or write");
}

nlohmann::json link_json(const Link &l) {
  json j{{"mode", mode_name(l.mode)}};
  if (on_network(l.mode)) j.update({{"host", l.host}, {"port", l.port}});
  if (l.mode == Mode::Rtu) j.update({{"device", l.device}, {"baud", l.baud}});
  return j;
}

nlohmann::json block_json(const Block &b) {
  return {{"table", table_name(b.table)}, {"address", b.address}, {"count", b.count},
          {"type", type_name(b.type)},   {"order", order_name(b.order)}, {"words", b.words()}};
}

nlohmann::json settings_json(const Settings &s) {
  json blocks = json::array();
  for (const Block &b : s.blocks) blocks.push_back(block_json(b));
  return {{"link", link_json(s.link)}, {"unit", s.unit}, {"interval_ms", s.interval_ms},
          {"blocks", blocks},          {"connected", s.connected}, {"describe", describe(s.link)}};
}

qvx::cli::Options link_options(const Link &l) {
  qvx::cli::Options o;
  switch (l.mode) {
    case Mode::Tcp: o.mode = qvx::cli::Mode::Tcp; break;
    case Mode::Rtu: o.mode = qvx::cli::Mode::Rtu; break;
    case Mode::Usb: o.mode = qvx::cli::Mode::Usb; break;
    case Mode::RtuOverTcp: o.mode = qvx::cli::Mode::RtuOverTcp; break;
    case Mode::Udp: o.mode = qvx::cli::Mode::Udp; break;
  }
  o.target = l.mode == Mode::Rtu ? l.device : on_network(l.mode) ? l.host : std::string();
  o.com_port = l.mode == Mode::Rtu ? com_number(l.device) : 0;
  o.tcp_port = l.port;
  o.baud = l.baud;
  return o;
}

std::string describe(const Link &l) { return qvx::cli::describe_link(link_options(l)); }

}  // namespace qvx::web
