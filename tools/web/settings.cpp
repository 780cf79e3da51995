#include "settings.hpp"

#include <algorithm>
#include <charconv>

#include "json_fields.hpp"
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

bool has_control(const std::string &s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What the library looks up: a host name or an IP literal. The port has a
// field of its own, so "host:port" is refused rather than taken for a name.
std::string check_host(const std::string &h) {
  const std::string shown = "link.host '" + h.substr(0, 60) + "': ";
  const char *accepts = "accepts a host name, an IPv4 address or an IPv6 address, such as plc.local, 127.0.0.1 or ::1";
  if (h.empty() || h.size() > 255) return shown + accepts;
  if (has_control(h) || h.find(' ') != std::string::npos)
    return shown + "holds a space or a control character; " + accepts;
  if (h.find_first_of("[]/") != std::string::npos) return shown + accepts;
  if (std::count(h.begin(), h.end(), ':') == 1) return shown + "give the port in its own field; " + accepts;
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
      if (!get_name(r, "type", type_from_name, "int16, uint16, hex, bits, int32, uint32, float or double", t, where,
                    error))
        return false;
      row.type = t;
    }
    b.rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace

Type Block::type_at(unsigned i) const {
  if (is_bit_table(table)) return Type::Uint16;
  return i < rows.size() && rows[i].type ? *rows[i].type : type;
}

unsigned Block::offset_at(unsigned i) const {
  if (is_bit_table(table)) return 0;
  unsigned n = 0;
  for (unsigned k = 0; k < i; ++k) n += words_of(type_at(k));
  return n;
}

std::uint16_t Block::address_at(unsigned i) const {
  return static_cast<std::uint16_t>(address + (is_bit_table(table) ? i : offset_at(i)));
}

std::uint16_t com_number(std::string_view s) {
  if (s.size() < 4 || s.size() > 6 || (s[0] | 0x20) != 'c' || (s[1] | 0x20) != 'o' || (s[2] | 0x20) != 'm') return 0;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(s.data() + 3, s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || n < 1 || n > 255) return 0;
  return static_cast<std::uint16_t>(n);
}

std::string serial_device_path(const std::string &name) {
  const std::uint16_t com = com_number(name);
  return com ? "/dev/ttyS" + std::to_string(com - 1) : name;
}

std::string link_key(const Link &l) {
  if (on_network(l.mode)) return std::string(mode_name(l.mode)) + "|" + l.host + "|" + std::to_string(l.port);
  if (l.mode == Mode::Rtu) return "rtu|" + serial_device_path(l.device);
  return mode_name(l.mode);
}

std::string check_shared_lines(const Settings &s) {
  for (std::size_t i = 0; i < s.devices.size(); ++i)
    for (std::size_t k = 0; k < i; ++k) {
      const Link &a = s.devices[k].link, &b = s.devices[i].link;
      if (a.mode == Mode::Rtu && link_key(a) == link_key(b) && a.baud != b.baud)
        return device_name(s, i) + " uses " + a.device + " at " + std::to_string(b.baud) + " baud and " +
               device_name(s, k) + " at " + std::to_string(a.baud) + ": the devices on one line share its baud rate";
    }
  return {};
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
  if (b.rows.size() > b.count)
    return "rows: " + std::to_string(b.rows.size()) + " rows for " + std::to_string(b.count) + " values";
  const bool typed = std::any_of(b.rows.begin(), b.rows.end(), [](const Row &r) { return r.type.has_value(); });
  if (is_bit_table(b.table)) {
    const char *what = b.table == Table::Coils ? "coils" : "discrete inputs";
    if (!caps.bits) return std::string(what) + ": this build of the library reads registers only";
    if (b.type != Type::Uint16 || typed) return std::string(what) + " hold bits, each 0 or 1: type uint16";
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
  if (b.count < 1 || (!typed && b.count > most))
    return "count " + std::to_string(b.count) + ": accepts 1 to " + std::to_string(most) + " values of type " +
           type_name(b.type) + " (" + std::to_string(kMaxReadRegs) + " registers in one read)";
  if (b.count > kMaxReadRegs || b.words() > kMaxReadRegs)
    return "the block's rows take " + std::to_string(b.count > kMaxReadRegs ? b.count : b.words()) +
           " registers; one read takes at most " + std::to_string(kMaxReadRegs);
  // The library widens a read of one register to two.
  const unsigned span = b.words() < 2 ? 2 : b.words();
  if (std::uint32_t{b.address} + span > 65535)
    return "the block covers addresses " + std::to_string(b.address) + " to " + std::to_string(b.address + span - 1) +
           ", past the last register, 65534" + (b.words() == 1 ? " (a read of one register also fetches the next)" : "");
  return {};
}

bool parse_link(const json &o, Link &l, std::uint8_t &unit, std::string &error) {
  const json *lo = nullptr;
  if (!get_object(o, "link", lo, "", error)) return false;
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
  if (!get_uint(o, "count", 1, kMaxReadBits, true, v, at, error)) return false;
  b.count = static_cast<std::uint16_t>(v);
  if (!get_name(o, "table", table_from_name, "holding, input, coils or discrete", b.table, at, error)) return false;
  if (!get_name(o, "type", type_from_name, "int16, uint16, hex, bits, int32, uint32, float or double", b.type, at,
                error))
    return false;
  if (!get_name(o, "order", order_from_name, "high, low, library or little", b.order, at, error)) return false;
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
  if (!get_uint(o, "device", 0, kMaxDevices - 1, true, v, at, error)) return false;
  k.device = static_cast<std::size_t>(v);
  if (!get_uint(o, "address", 0, 65534, false, v, at, error)) return false;
  k.address = static_cast<std::uint16_t>(v);
  return get_name(o, "table", table_from_name, "holding, input, coils or discrete", k.table, at, error) &&
         get_name(o, "type", type_from_name, "int16, uint16, hex, bits, int32, uint32, float or double", k.type, at,
                  error) &&
         get_name(o, "order", order_from_name, "high, low, library or little", k.order, at, error);
}

bool parse_settings(const json &j, Settings &out, const Capabilities &caps, std::string &error) {
  if (!j.is_object()) {
    error = "a workspace is a JSON object";
    return false;
  }
  Settings s;
  std::uint64_t v = s.interval_ms;
  if (!get_uint(j, "interval_ms", 10, 86'400'000, true, v, "", error)) return false;
  s.interval_ms = static_cast<std::uint32_t>(v);
  const json *devices = nullptr, *blocks = nullptr, *trend = nullptr;
  if (!get_array(j, "devices", kMaxDevices, false, devices, "", error)) return false;
  if (devices->empty()) {
    error = "devices: a workspace has at least one device";
    return false;
  }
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
  error = check_shared_lines(s);
  if (!error.empty()) return false;
  out = std::move(s);
  return true;
}

nlohmann::json link_json(const Link &l) {
  json j{{"mode", mode_name(l.mode)}};
  if (on_network(l.mode)) j.update({{"host", l.host}, {"port", l.port}});
  if (l.mode == Mode::Rtu) j.update({{"device", l.device}, {"baud", l.baud}});
  return j;
}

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

nlohmann::json settings_json(const Settings &s) {
  json devices = json::array(), blocks = json::array(), trend = json::array();
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    const Device &d = s.devices[i];
    devices.push_back({{"name", d.name}, {"link", link_json(d.link)}, {"unit", d.unit}, {"connected", d.connected},
                       {"describe", describe(d.link)}, {"shown", device_name(s, i)}});
  }
  for (const Block &b : s.blocks) blocks.push_back(block_json(b));
  for (const ValueKey &k : s.trend) trend.push_back(value_key_json(k));
  const Device &first = s.devices.front();
  // The first device's link also at the top, as a view of one device has it.
  return {{"devices", devices},     {"blocks", blocks},   {"interval_ms", s.interval_ms},
          {"trend", trend},         {"link", link_json(first.link)}, {"unit", first.unit},
          {"connected", first.connected}, {"describe", describe(first.link)}};
}

nlohmann::json workspace_json(const Settings &s) {
  json j = settings_json(s);
  for (const char *shown : {"link", "unit", "connected", "describe"}) j.erase(shown);
  for (json &d : j["devices"]) {
    d.erase("describe");
    d.erase("shown");
  }
  for (json &b : j["blocks"]) b.erase("words");
  j["quorvex-web workspace"] = 1;
  return j;
}

std::string device_name(const Settings &s, std::size_t i) {
  if (i < s.devices.size() && !s.devices[i].name.empty()) return s.devices[i].name;
  return "device " + std::to_string(i + 1);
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
  o.line = {8, 'N', 1};  // the view's serial link is 8N1, not the poller's RTU default
  return o;
}

std::string describe(const Link &l) { return qvx::cli::describe_link(link_options(l)); }

}  // namespace qvx::web
