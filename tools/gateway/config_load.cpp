// Reading the config file: every key is checked for its name, type and range,
// every mistake is kept with its line and dotted key, and nothing is given
// back unless the whole file is right.
#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "check.hpp"
#include "config.hpp"
#include "link.hpp"

namespace qvx::gw {
namespace {

// The parser counts lines from 1, which leaves 0 free to mean the file as a whole in ConfigError.
unsigned line_of(const toml::node &n) { return static_cast<unsigned>(n.source().begin.line); }

// The allowed set leaves out '/', '+' and '#', which have a meaning of their own in MQTT topics.
// The letters are compared as ASCII ranges, so the locale plays no part.
bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

constexpr const char *kNameRule = "letters, digits, '_', '-' and '.', 1 to 64 of them";

// Fetches typed values from the parsed tables and collects what is wrong with them. The fetching
// methods share one rule: an absent key is no error and leaves `out` as the caller preset it, and
// a bad value adds an error and leaves `out` alone too. Reading therefore goes on after a mistake,
// and one run can report several. The error list belongs to the caller and must outlive the
// reader.
class Reader {
 public:
  explicit Reader(std::vector<ConfigError> &errors) : errors_(errors) {}

  void error(unsigned line, std::string key, std::string message) {
    errors_.push_back({line, std::move(key), std::move(message)});
  }

  // Every key of `t` must be one of `allowed`.
  void check_keys(const toml::table &t, const std::string &path, const std::vector<std::string_view> &allowed) {
    for (const auto &[k, v] : t) {
      if (std::find(allowed.begin(), allowed.end(), k.str()) != allowed.end()) continue;
      std::string list;
      for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      error(line_of(v), join(path, k.str()), "unknown key (known here: " + list + ")");
    }
  }

  static std::string join(const std::string &path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  template <class T>
  void integer(const toml::table &t, const std::string &path, std::string_view key, T &out, std::int64_t min,
               std::int64_t max) {
    const toml::node *n = t.get(key);
    if (!n) return;
    // value_exact takes TOML integers only, so 5.0 and "5" are refused. The range is tested in 64
    // bits before the cast: 65536 for a 16-bit field is an error and does not wrap to 0. min and
    // max must therefore fit T.
    const auto v = n->value_exact<std::int64_t>();
    if (!v || *v < min || *v > max) {
      error(line_of(*n), join(path, key),
            "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      return;
    }
    out = static_cast<T>(*v);
  }

  void real(const toml::table &t, const std::string &path, std::string_view key, double &out) {
    const toml::node *n = t.get(key);
    if (!n) return;
    const auto v = n->value<double>();  // integers are accepted as numbers too
    // TOML can spell inf and nan, which isfinite keeps out; the type test admits its two number
    // types and nothing else.
    if (!v || !std::isfinite(*v) || (!n->is_floating_point() && !n->is_integer())) {
      error(line_of(*n), join(path, key), "must be a number");
      return;
    }
    out = *v;
  }

  void real(const toml::table &t, const std::string &path, std::string_view key, std::optional<double> &out) {
    if (!t.get(key)) return;
    double v = 0;
    // The overload for a plain double returns nothing, so an unchanged error count is the sign
    // that v was read. After an error `out` stays empty, as if no limit had been given.
    const std::size_t before = errors_.size();
    real(t, path, key, v);
    if (errors_.size() == before) out = v;
  }

  void boolean(const toml::table &t, const std::string &path, std::string_view key, bool &out) {
    const toml::node *n = t.get(key);
    if (!n) return;
    const auto v = n->value_exact<bool>();
    if (!v) {
      error(line_of(*n), join(path, key), "must be true or false");
      return;
    }
    out = *v;
  }

  // Returns the node so callers can check the text further.
  const toml::node *string(const toml::table &t, const std::string &path, std::string_view key, std::string &out) {
    // Null comes back both for an absent key and for a value that is no text. A caller that has to
    // tell the two apart, to report a missing key once and not twice, asks t.get(key) itself.
    const toml::node *n = t.get(key);
    if (!n) return nullptr;
    const auto v = n->value_exact<std::string>();
    if (!v) {
      error(line_of(*n), join(path, key), "must be a text in quotes");
      return nullptr;
    }
    out = *v;
    return n;
  }

  const toml::table *table(const toml::table &t, const std::string &path, std::string_view key) {
    const toml::node *n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) {
      error(line_of(*n), join(path, key), "must be a table ([" + join(path, key) + "])");
      return nullptr;
    }
    return n->as_table();
  }

  // An array of tables ([[key]]); each entry that is not a table is an error.
  std::vector<const toml::table *> tables(const toml::table &t, const std::string &path, std::string_view key) {
    // The pointers lead into the parsed tree, so they are good only while the root table lives.
    std::vector<const toml::table *> out;
    const toml::node *n = t.get(key);
    if (!n) return out;
    const toml::array *a = n->as_array();
    if (!a) {
      error(line_of(*n), join(path, key), "must be an array of tables ([[" + join(path, key) + "]])");
      return out;
    }
    for (const toml::node &e : *a) {
      if (e.is_table()) out.push_back(e.as_table());
      else error(line_of(e), join(path, key), "every entry must be a table");
    }
    return out;
  }

 private:
  // Held by reference: load_config_text hands in the errors of its own result and later sorts that
  // same list.
  std::vector<ConfigError> &errors_;
};

// Why the file at `path` cannot be read; empty when it can. The files are
// opened as the gateway will, at load, so a wrong path stops the start
// instead of failing a device for ever.
std::string unreadable(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  // On POSIX systems fopen can open a directory for reading, so success alone proves little; the
  // mode shows whether it is a regular file.
  struct stat st {};
  const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  return regular ? std::string() : "not a file";
}

void file_path(Reader &r, const toml::table &t, const std::string &path, std::string_view key, std::string &out) {
  // A path that cannot be read is still stored in `out`. read_device then sees the file as given
  // and does not call it missing as well.
  const toml::node *n = r.string(t, path, key, out);
  if (!n) return;
  const std::string why = out.empty() ? "must name a file" : unreadable(out);
  if (!why.empty()) r.error(line_of(*n), Reader::join(path, key), out.empty() ? why : "cannot read '" + out + "': " + why);
}

// Where a device's key stands: its own line, or the device's where it came
// from [defaults].
unsigned key_line(const toml::table &t, std::string_view key) {
  const toml::node *n = t.get(key);
  return n ? line_of(*n) : line_of(t);
}

// Settings a device takes from [defaults] unless it sets them itself.
void device_settings(Reader &r, const toml::table &t, const std::string &path, Device &d) {
  // A tls:// link's files; in [defaults] they serve every tls:// device.
  file_path(r, t, path, "ca_file", d.link.tls_files.ca);
  file_path(r, t, path, "cert_file", d.link.tls_files.cert);
  file_path(r, t, path, "key_file", d.link.tls_files.key);
  // This function runs once on [defaults] and then on each device, whose Device starts as a copy
  // of that result. An absent key leaves its field alone, and that is how a default carries
  // through.
  r.integer(t, path, "unit", d.unit, 0, 255);
  r.integer(t, path, "period_ms", d.period_ms, 1, 86'400'000);
  r.integer(t, path, "reply_timeout_ms", d.reply_timeout_ms, 0, 65535);
  r.integer(t, path, "max_gap", d.max_gap, 0, 2000);
  r.integer(t, path, "max_registers", d.max_registers, 1, 125);
  r.integer(t, path, "max_bits", d.max_bits, 1, 2000);
  r.integer(t, path, "retry_max_ms", d.retry_max_ms, 1, 86'400'000);
  r.integer(t, path, "offline_after", d.offline_after, 1, 1000);
  r.boolean(t, path, "write_multiple", d.write_multiple);
  std::string publish;
  // publish is a fresh text here, not the current mode, so an unknown word is reported and
  // d.publish keeps what it had.
  if (const toml::node *n = r.string(t, path, "publish", publish)) {
    if (publish == "change") d.publish = PublishMode::Change;
    else if (publish == "every") d.publish = PublishMode::Every;
    else r.error(line_of(*n), Reader::join(path, "publish"), "must be \"change\" or \"every\"");
  }
}

// These are the keys [defaults] may hold, and read_device accepts them in a device too. A setting
// read in device_settings but not listed here would be refused as an unknown key in both places.
const std::vector<std::string_view> kDeviceSettings = {
    "unit", "period_ms", "reply_timeout_ms", "max_gap", "max_registers", "max_bits", "retry_max_ms",
    "offline_after", "publish", "write_multiple", "ca_file", "cert_file", "key_file"};

constexpr std::string_view kTlsKeys[] = {"ca_file", "cert_file", "key_file"};

// The inverse of table_word: the words accepted here are the ones that the plan and the overlap
// errors print.
std::optional<Table> table_from_name(std::string_view s) {
  if (s == "holding") return Table::Holding;
  if (s == "input") return Table::Input;
  if (s == "coil") return Table::Coils;
  if (s == "discrete") return Table::Inputs;
  return std::nullopt;
}

// `letters` must already be in sorted order, because only `order` is sorted. "CDAB" becomes "ABCD"
// and matches; "AABB" stays as it is and fails, as does a text of another length.
bool is_permutation_of(std::string_view order, std::string_view letters) {
  std::string a(order), b(letters);
  std::sort(a.begin(), a.end());
  return a == b;
}

void read_point(Reader &r, const toml::table &t, const std::string &path, Point &p) {
  r.check_keys(t, path, {"name", "table", "address", "type", "order", "scale", "offset", "unit", "writable", "min", "max"});
  // Kept in the point because check_overlaps has no table to ask for the line.
  p.line = line_of(t);
  if (const toml::node *n = r.string(t, path, "name", p.name); n && !valid_name(p.name))
    r.error(line_of(*n), Reader::join(path, "name"), "'" + p.name + "' is not a name: " + kNameRule);
  if (!t.get("name")) r.error(p.line, Reader::join(path, "name"), "is missing");

  // An absent or unknown table leaves the point on holding registers, so the checks below still
  // have a definite table to work with.
  std::string table = "holding";
  if (const toml::node *n = r.string(t, path, "table", table)) {
    if (const auto tb = table_from_name(table)) p.table = *tb;
    else r.error(line_of(*n), Reader::join(path, "table"), "'" + table + "' is not a table (holding, input, coil, discrete)");
  }
  // The table is read before the type because it decides the default type and which types are
  // allowed.
  const bool bit_table = cli::is_bit_table(p.table);
  p.type = bit_table ? ValueType::Bit : ValueType::Uint16;

  if (!t.get("address")) r.error(p.line, Reader::join(path, "address"), "is missing");
  r.integer(t, path, "address", p.address, 0, 65534);

  std::string type;
  // The type must be Bit on a bit table and must not be Bit on a register table. A type that is
  // unknown or does not fit is reported and the default kept, so the width worked out below stays
  // valid.
  if (const toml::node *n = r.string(t, path, "type", type)) {
    const auto vt = cli::value_type_from_name(type);
    if (!vt) {
      r.error(line_of(*n), Reader::join(path, "type"),
              "unknown type '" + type + "' (int16, uint16, hex, bits, int32, uint32, float, double, bit)");
    } else if (bit_table != (*vt == ValueType::Bit)) {
      r.error(line_of(*n), Reader::join(path, "type"),
              bit_table ? "coils and discrete inputs hold bits: type \"bit\""
                        : "a register holds no single bit: use \"bits\", or a coil or discrete table");
    } else {
      p.type = *vt;
    }
  }
  // Two letters stand for each register: a uint16 gets "AB", an int32 "ABCD" and a double
  // "ABCDEFGH". That is also the order used when the file names none.
  const unsigned words = bit_table ? 1 : cli::words_per_value(p.type);
  const std::string letters = std::string("ABCDEFGH").substr(0, 2 * words);
  std::string order = letters;
  if (const toml::node *n = r.string(t, path, "order", order)) {
    if (bit_table || !is_permutation_of(order, letters)) {
      r.error(line_of(*n), Reader::join(path, "order"),
              bit_table ? "bits have no byte order"
                        : "must be the letters " + letters + " in the order the registers hold them (such as " +
                              (words == 1 ? "BA" : words == 2 ? "CDAB" : "GHEFCDAB") + ")");
      // Goes back to the default so that the copy below and the overlap check get an order that
      // fits the type.
      order = letters;
    }
  }
  // The letters go into a fixed array; by now the text is the default or a permutation of it, at
  // most eight letters.
  std::snprintf(p.order.letters, sizeof p.order.letters, "%s", order.c_str());

  r.real(t, path, "scale", p.scale);
  r.real(t, path, "offset", p.offset);
  // A scale of 0 would publish the offset whatever the register holds, and encode_number divides
  // by the scale.
  if (const toml::node *n = t.get("scale"); n && p.scale == 0)
    r.error(line_of(*n), Reader::join(path, "scale"), "must not be 0");
  const bool pattern = p.type == ValueType::Hex || p.type == ValueType::Bits || p.type == ValueType::Bit;
  // scaled() compares values, so scale = 1 written out on a hex point passes. When it is true, at
  // least one of the two keys stands in the file, and so the lookup for the line finds a node.
  if (pattern && p.scaled())
    r.error(line_of(*t.get(t.get("scale") ? "scale" : "offset")), Reader::join(path, t.get("scale") ? "scale" : "offset"),
            std::string("a ") + cli::value_type_name(p.type) + " value is a pattern, not a number to scale");
  r.string(t, path, "unit", p.unit);
  r.boolean(t, path, "writable", p.writable);
  // writable starts as false and [defaults] has no such key, so when it is true here the key is in
  // this table and its node exists.
  if (p.writable && (p.table == Table::Input || p.table == Table::Inputs))
    r.error(line_of(*t.get("writable")), Reader::join(path, "writable"),
            "input registers and discrete inputs are read-only");
  r.real(t, path, "min", p.min);
  r.real(t, path, "max", p.max);
  if (p.min && p.max && *p.min > *p.max)
    r.error(line_of(*t.get("min")), Reader::join(path, "min"), "is above max");
  // The sum is taken in unsigned, so it cannot wrap at 16 bits. A double at 65531 takes 65531 to
  // 65534 and fits; at 65532 the sum is 65536 and it is refused.
  if (static_cast<unsigned>(p.address) + p.width() > 65535)
    r.error(line_of(t.get("address") ? *t.get("address") : t), Reader::join(path, "address"),
            "the point's " + std::to_string(p.width()) + " registers run past the end of the table (65534)");
}

// Two points may share registers only as the same value (same address, type
// and order): anything else would read one word two ways.
void check_overlaps(Reader &r, const Device &d, const std::string &path) {
  // Positions are sorted and not the points themselves, so the points keep the file's order and
  // the error can name the entry by its number there.
  std::vector<std::size_t> idx(d.points.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const Point &pa = d.points[a], &pb = d.points[b];
    if (pa.table != pb.table) return pa.table < pb.table;
    // With equal addresses the earlier entry comes first, so the error falls on the later one.
    return pa.address != pb.address ? pa.address < pb.address : a < b;
  });
  for (std::size_t i = 0; i < idx.size(); ++i) {
    const Point &a = d.points[idx[i]];
    for (std::size_t j = i + 1; j < idx.size(); ++j) {
      const Point &b = d.points[idx[j]];
      // The list is sorted by table and address, so the first point that starts past the end of
      // `a` ends the search. For an int32 at 100, a point at 101 overlaps and one at 102 stops the
      // loop.
      if (b.table != a.table || b.address >= a.address + a.width()) break;
      // Name, scale and offset are not compared: one register may be published twice, scaled in
      // two ways.
      const bool same = a.address == b.address && a.type == b.type && a.order.name() == b.order.name();
      if (!same)
        r.error(b.line, path + ".point[" + std::to_string(idx[j] + 1) + "]",
                "'" + b.name + "' (" + cli::value_type_name(b.type) + " at " + table_word(b.table) + " " +
                    std::to_string(b.address) + ") overlaps '" + a.name + "' (" + cli::value_type_name(a.type) +
                    " at " + std::to_string(a.address) + ") as another type");
    }
  }
}

// `d` comes in holding the [defaults]. The link is read first, then the settings, then the checks
// that need both, and the points last.
void read_device(Reader &r, const toml::table &t, const std::string &path, Device &d) {
  std::vector<std::string_view> keys = {"name", "link", "own_link", "echo", "point"};
  keys.insert(keys.end(), kDeviceSettings.begin(), kDeviceSettings.end());
  // The list of known keys in this message is written out by hand, so a key added to
  // kDeviceSettings has to be added to the text too.
  for (const auto &[k, v] : t)
    if (std::find(keys.begin(), keys.end(), k.str()) == keys.end())
      r.error(line_of(v), Reader::join(path, k.str()),
              "unknown key (known here: name, link, unit, period_ms, reply_timeout_ms, max_gap, max_registers, "
              "max_bits, retry_max_ms, offline_after, publish, write_multiple, own_link, echo, ca_file, cert_file, key_file, "
              "[[device.point]])");
  d.line = line_of(t);
  if (const toml::node *n = r.string(t, path, "name", d.name); n && !valid_name(d.name))
    r.error(line_of(*n), Reader::join(path, "name"), "'" + d.name + "' is not a name: " + kNameRule);
  if (!t.get("name")) r.error(d.line, Reader::join(path, "name"), "is missing");
  std::string link;
  // Stays false when the link is missing or does not parse, so one bad link does not bring further
  // errors about TLS files, echo or unit.
  bool have_link = false;  // the checks that depend on the link's kind need one
  if (const toml::node *n = r.string(t, path, "link", link)) {
    auto parsed = parse_link(link);
    if (auto *e = std::get_if<std::string>(&parsed)) {
      r.error(line_of(*n), Reader::join(path, "link"), "'" + link + "': " + *e);
    } else {
      // Assigning the parsed link replaces the whole LinkUrl, so the files from [defaults] are set
      // aside and put back.
      const TlsFiles from_defaults = d.link.tls_files;
      d.link = std::get<LinkUrl>(parsed);
      d.link.tls_files = from_defaults;
      have_link = true;
    }
  } else if (!t.get("link")) {
    r.error(d.line, Reader::join(path, "link"), "is missing");
  }
  // Has to follow the link: run earlier, the device's own TLS files would be overwritten by the
  // ones put back above.
  device_settings(r, t, path, d);
  if (have_link && d.link.tls()) {
    const TlsFiles &f = d.link.tls_files;
    // Files from [defaults] count here. When several are missing, only the first is named.
    if (f.ca.empty() || f.cert.empty() || f.key.empty())
      r.error(d.line, Reader::join(path, f.ca.empty() ? "ca_file" : f.cert.empty() ? "cert_file" : "key_file"),
              "is missing: a tls:// link needs ca_file, cert_file and key_file (here or in [defaults])");
  } else if (have_link) {
    // Files given in [defaults] serve the tls:// devices only.
    for (std::string_view k : kTlsKeys)
      if (const toml::node *n = t.get(k))
        r.error(line_of(*n), Reader::join(path, k), "is for tls:// links");
  }
  std::string echo;
  if (const toml::node *n = r.string(t, path, "echo", echo)) {
    // When the link is unknown this test is passed over, but the word itself is still checked
    // below.
    if (have_link && !d.link.serial_frames())
      r.error(line_of(*n), Reader::join(path, "echo"),
              "the line's echo is for RTU and ASCII frames (rtu://, ascii://, rtutcp://, asciitcp://)");
    else if (echo == "learn") d.link.echo = 0;
    else if (echo == "yes") d.link.echo = 1;
    else if (echo == "no") d.link.echo = 2;
    else r.error(line_of(*n), Reader::join(path, "echo"), "must be \"learn\", \"yes\" (the line copies every request back) or \"no\"");
  }
  // The unit may come from [defaults] or from the built-in value; key_line then points at the
  // device, which has no such key of its own.
  if (have_link && d.unit == 0 && d.link.serial_frames())
    r.error(key_line(t, "unit"), Reader::join(path, "unit"),
            "unit 0 is the broadcast on RTU and ASCII frames: no device answers a read of it");
  r.boolean(t, path, "own_link", d.own_link);
  // own_link is not among the [defaults] and starts as false, so when it is true its node is in
  // this table.
  if (d.own_link && d.link.serial())
    r.error(line_of(*t.get("own_link")), Reader::join(path, "own_link"), "a serial line is shared by every device on it");

  const auto points = r.tables(t, path, "point");
  if (points.empty() && t.get("point") == nullptr) r.error(d.line, path, "has no points ([[device.point]])");
  // Maps each point name to the line where it first stood, for the message about a second use.
  // Names need to differ only within one device.
  std::map<std::string, unsigned> seen;
  for (std::size_t i = 0; i < points.size(); ++i) {
    Point p;
    const std::string ppath = path + ".point[" + std::to_string(i + 1) + "]";
    read_point(r, *points[i], ppath, p);
    if (!p.name.empty()) {
      // The name is not empty, so it was read from this table and its node exists.
      const unsigned at = line_of(*points[i]->get("name"));
      if (auto [it, fresh] = seen.emplace(p.name, at); !fresh)
        r.error(at, Reader::join(ppath, "name"),
                "'" + p.name + "' is already the name of a point of this device (line " + std::to_string(it->second) + ")");
    }
    // A point with mistakes is added as well, so positions in d.points go on matching the numbers
    // in the error paths.
    d.points.push_back(std::move(p));
  }
  check_overlaps(r, d, path);
}

void read_mqtt(Reader &r, const toml::table &t, Broker &b) {
  const std::string path = "mqtt";
  r.check_keys(t, path, {"host", "port", "client_id", "username", "password_file", "tls", "ca_file", "cert_file",
                         "key_file", "keepalive_s", "qos", "retain_values", "reconnect_min_ms", "reconnect_max_ms",
                         "queue_file", "queue_max_mb"});
  // The broker's file paths are only stored here; unlike a device's TLS files they are not opened
  // while the config is read.
  r.string(t, path, "host", b.host);
  r.integer(t, path, "port", b.port, 1, 65535);
  r.string(t, path, "client_id", b.client_id);
  r.string(t, path, "username", b.username);
  r.string(t, path, "password_file", b.password_file);
  r.boolean(t, path, "tls", b.tls);
  r.string(t, path, "ca_file", b.ca_file);
  r.string(t, path, "cert_file", b.cert_file);
  r.string(t, path, "key_file", b.key_file);
  r.integer(t, path, "keepalive_s", b.keepalive_s, 5, 3600);
  r.integer(t, path, "qos", b.qos, 0, 1);
  r.boolean(t, path, "retain_values", b.retain_values);
  r.integer(t, path, "reconnect_min_ms", b.reconnect_min_ms, 1, 3'600'000);
  r.integer(t, path, "reconnect_max_ms", b.reconnect_max_ms, 1, 3'600'000);
  r.string(t, path, "queue_file", b.queue_file);
  // The file gives the size in units of 2^20 bytes. The default of 64 units is turned into that
  // form first, so an absent key gives back the same size; the shift is done in 64 bits because a
  // million units do not fit in 32.
  std::uint32_t mb = static_cast<std::uint32_t>(b.queue_max_bytes >> 20);
  r.integer(t, path, "queue_max_mb", mb, 1, 1'000'000);
  b.queue_max_bytes = std::uint64_t{mb} << 20;
  // Compared after both were read, so defaults take part: reconnect_min_ms = 60000 alone is above
  // the default maximum of 30000 and is refused.
  if (b.reconnect_min_ms > b.reconnect_max_ms)
    r.error(line_of(t), "mqtt.reconnect_min_ms", "is above reconnect_max_ms");
  // True when exactly one of the two is given; the error then names the one that is absent.
  if ((b.cert_file.empty()) != (b.key_file.empty()))
    r.error(line_of(t), b.cert_file.empty() ? "mqtt.cert_file" : "mqtt.key_file",
            "a client certificate needs both cert_file and key_file");
  // key_file needs no mention: given without cert_file it has already failed the test above.
  if (!b.tls && (!b.ca_file.empty() || !b.cert_file.empty()))
    r.error(line_of(t), "mqtt.tls", "ca_file and cert_file are for TLS: set tls = true");
  if (!b.password_file.empty() && b.username.empty())
    r.error(line_of(t), "mqtt.username", "a password_file needs a username");
}

// Devices that share a link share its settings: the first device on it sets
// them, and each later one must say the same.
void check_shared(Reader &r, const Device &first, const Device &d, const toml::table &t, const std::string &path) {
  // Reports at most one difference, the first in the order framing, serial settings, echo, TLS
  // files, so one wrong link does not fill the list.
  const LinkUrl &a = first.link, &b = d.link;
  const std::string with = "shares " + (b.serial() ? b.path : b.key()) + " with '" + first.name + "'";
  std::string other;
  // The key is cut just after "://", which leaves the scheme of the first device's link for the
  // message.
  if (a.kind != b.kind) other = "as " + a.key().substr(0, a.key().find("://") + 3) + " (one port, one framing)";
  else if (a.baud != b.baud) other = "at another baud rate (" + std::to_string(a.baud) + ")";
  else if (a.format.data_bits != b.format.data_bits || a.format.parity != b.format.parity ||
           a.format.stop_bits != b.format.stop_bits)
    other = "at another character format (" + cli::line_format_name(a.format) + ")";
  else if (a.rs485 != b.rs485) other = std::string("with another RS-485 mode (rs485=") + rs485_name(a.rs485) + ")";
  if (!other.empty()) {
    r.error(key_line(t, "link"), Reader::join(path, "link"), with + " " + other);
    return;
  }
  // A device that does not mention echo is compared as well; the error then stands at the device's
  // own line.
  if (a.echo != b.echo) {
    r.error(key_line(t, "echo"), Reader::join(path, "echo"),
            with + ", which says echo = \"" + echo_name(a.echo) + "\"");
    return;
  }
  const TlsFiles &fa = a.tls_files, &fb = b.tls_files;
  // Picks the first file that differs; an empty key means all three agree.
  const std::string_view key = fa.ca != fb.ca ? "ca_file" : fa.cert != fb.cert ? "cert_file" : fa.key != fb.key ? "key_file" : "";
  if (!key.empty())
    r.error(key_line(t, key), Reader::join(path, key), with + ", which connects with another " + std::string(key));
}

// `tables` must run parallel to c.devices: tables[i] is the table c.devices[i] was read from, and
// it supplies the line numbers.
void check_whole(Reader &r, const Config &c, const std::vector<const toml::table *> &tables) {
  std::map<std::string, unsigned> names;
  // The maps hold pointers into c.devices, which must not grow or move while this loop runs.
  std::map<std::string, const Device *> by_port, by_link;
  for (std::size_t i = 0; i < c.devices.size(); ++i) {
    const Device &d = c.devices[i];
    const std::string path = "device[" + std::to_string(i + 1) + "]";
    if (!d.name.empty()) {
      // emplace leaves an existing entry alone, so a third device of the same name is also told
      // the line of the first.
      if (auto [it, fresh] = names.emplace(d.name, d.line); !fresh)
        r.error(d.line, path + ".name",
                "'" + d.name + "' is already the name of a device (line " + std::to_string(it->second) + ")");
    }
    // A serial port is one line whatever the framing its devices name;
    // a network link is shared unless a device asks for its own.
    const bool serial = d.link.serial() && !d.link.path.empty();
    if (serial || (!d.own_link && !d.link.host.empty())) {
      // A serial line is keyed by its path alone, so the same port under two framings meets here
      // and check_shared can refuse it. A network link is keyed by key(). The first device stays
      // in the map and later ones are compared with it.
      auto [it, fresh] = (serial ? by_port : by_link).emplace(serial ? d.link.path : d.link.key(), &d);
      if (!fresh) check_shared(r, *it->second, d, *tables[i], path);
    }
  }
}

}  // namespace

// Each value of a bit table takes one address whatever the type; elsewhere the type decides, with
// one register for a uint16 and four for a double.
unsigned Point::width() const { return cli::is_bit_table(table) ? 1 : cli::words_per_value(type); }

LoadResult load_config_text(std::string_view text, const std::string &source_name) {
  // Declared before the reader, which writes straight into its error list.
  LoadResult out;
  Reader r(out.errors);
  toml::table root;
  try {
    root = toml::parse(text, source_name);
  } catch (const toml::parse_error &e) {
    // After a syntax error there is no tree to check, so this one error is the whole result.
    r.error(static_cast<unsigned>(e.source().begin.line), "", std::string(e.description()));
    return out;
  }
  Config c;
  r.check_keys(root, "", {"gateway", "defaults", "mqtt", "device"});
  if (const toml::table *g = r.table(root, "", "gateway")) {
    r.check_keys(*g, "gateway", {"name", "prefix", "output", "file", "health_period_ms"});
    if (const toml::node *n = r.string(*g, "gateway", "name", c.name); n && !valid_name(c.name))
      r.error(line_of(*n), "gateway.name", "'" + c.name + "' is not a name: " + kNameRule);
    if (const toml::node *n = r.string(*g, "gateway", "prefix", c.prefix)) {
      // '+' and '#' are MQTT's wildcards and may not stand in a topic that is published to.
      // "plant/line1" passes; "/plant", "plant/" and "plant//line1" each have an empty level.
      const bool bad = c.prefix.empty() || c.prefix.front() == '/' || c.prefix.back() == '/' ||
                       c.prefix.find_first_of("+#") != std::string::npos || c.prefix.find("//") != std::string::npos;
      if (bad) r.error(line_of(*n), "gateway.prefix", "must be a topic without '+', '#' or an empty level");
    }
    r.integer(*g, "gateway", "health_period_ms", c.health_period_ms, 100, 86'400'000);
    r.string(*g, "gateway", "file", c.output_file);
  }
  const toml::table *m = r.table(root, "", "mqtt");
  if (m) {
    read_mqtt(r, *m, c.mqtt);
    // An [mqtt] table alone selects the broker. gateway.output is read after this so that it can
    // still choose another output.
    c.output = Output::Mqtt;
  }
  // The second visit to [gateway], now that it is known whether there is an [mqtt] table. The
  // lookup goes past r.table, which has already reported a gateway that is no table and would
  // report it again.
  if (const toml::table *g = root["gateway"].as_table()) {
    std::string output;
    if (const toml::node *n = r.string(*g, "gateway", "output", output)) {
      if (output == "mqtt" && m) c.output = Output::Mqtt;
      else if (output == "stdout") c.output = Output::Stdout;
      else if (output == "file") c.output = Output::File;
      else
        r.error(line_of(*n), "gateway.output",
                output == "mqtt" ? "\"mqtt\" needs an [mqtt] table" : "must be \"mqtt\", \"stdout\" or \"file\"");
      // gateway.file was read in the first visit, so its absence can be judged here whichever key
      // comes first in the file.
      if (c.output == Output::File && c.output_file.empty())
        r.error(line_of(*n), "gateway.file", "output = \"file\" needs the file's path in gateway.file");
    }
  }
  Device defaults;
  if (const toml::table *d = r.table(root, "", "defaults")) {
    r.check_keys(*d, "defaults", kDeviceSettings);
    device_settings(r, *d, "defaults", defaults);
  }
  const auto devices = r.tables(root, "", "device");
  if (devices.empty() && !root.get("device")) r.error(0, "device", "the file has no devices ([[device]])");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Each device starts from its own copy of the defaults, so one device's settings do not reach
    // the next.
    Device d = defaults;
    read_device(r, *devices[i], "device[" + std::to_string(i + 1) + "]", d);
    // Added even when it has mistakes, so that c.devices and `devices` stay parallel for
    // check_whole.
    c.devices.push_back(std::move(d));
  }
  check_whole(r, c, devices);
  std::stable_sort(out.errors.begin(), out.errors.end(),
                   [](const ConfigError &a, const ConfigError &b) { return a.line < b.line; });
  // A single mistake withholds the config, so a caller that tests `config` cannot start on a
  // half-read one.
  if (out.errors.empty()) out.config = std::move(c);
  return out;
}

LoadResult load_config_file(const std::string &path) {
  // Binary mode hands the parser the file's bytes unchanged, with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadResult out;
    out.errors.push_back({0, "", "cannot read the file"});
    return out;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return load_config_text(text.str(), path);
}

std::string format_error(const std::string &file, const ConfigError &e) {
  std::string s = file;
  if (e.line) s += ":" + std::to_string(e.line);
  s += ": ";
  if (!e.key.empty()) s += e.key + ": ";
  return s + e.message;
}

}  // namespace qvx::gw
