/*
 * Turns one JSON request body into a typed command or an error text. parse_command checks size,
 * nesting and syntax before it looks at "cmd", then hands the object to the branch for that
 * command. The field helpers return false with error filled in, and the caller stops at the first
 * such failure, so a half-filled command is dropped and not returned. Values of a write are
 * checked and kept as raw bits; write_words turns them into 16-bit words in the command's order.
 */
#include "commands.hpp"

#include "json_fields.hpp"

namespace qvx::web {
namespace {

using nlohmann::json;

Parsed fail(std::string e) { return Parsed{std::nullopt, std::move(e)}; }

// The value already in out is the starting one, and most is itself an accepted index, which is why
// callers pass kMaxDevices - 1 to stay below the device limit.
bool get_device(const json &j, std::size_t most, std::size_t &out, std::string &error) {
  std::uint64_t v = out;
  if (!get_uint(j, "device", 0, most, true, v, "", error)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

bool get_keys(const json &j, const char *field, std::vector<ValueKey> &out, std::string &error) {
  const json *keys = nullptr;
  if (!get_array(j, field, kMaxTrend, false, keys, "", error)) return false;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    ValueKey k;
    // The label names the failing element, as in "values[2]". Keys parsed before it stay in out,
    // so a caller must not use out after a false return.
    if (!parse_value_key((*keys)[i], k, std::string(field) + "[" + std::to_string(i) + "]", error)) return false;
    out.push_back(k);
  }
  return true;
}

// One value or several of the write's type, each checked; coils 0 or 1.
Parsed parse_write(const json &j, const Capabilities &caps) {
  std::string error;
  WriteCmd w{};
  w.table = Table::Holding;
  // Starting with Uint16 lets a coil write leave out "type" and still pass the coil check further
  // down.
  w.type = Type::Uint16;
  w.order = Order::High;
  if (!get_device(j, kMaxDevices - 1, w.device, error)) return fail(error);
  if (!get_name(j, "table", table_from_name, "holding or coils", w.table, "", error)) return fail(error);
  if (w.table == Table::Input || w.table == Table::Discrete)
    return fail(std::string("write: ") + (w.table == Table::Input ? "input registers" : "discrete inputs") +
                " are read-only; writes go to holding registers or coils");
  const bool coils = w.table == Table::Coils;
  if (coils && !caps.bits) return fail("write: this build of the library writes registers only");
  std::uint64_t v = 0;
  if (!get_uint(j, "address", 0, 65534, false, v, "", error)) return fail(error);
  w.address = static_cast<std::uint16_t>(v);
  if (!get_name(j, "type", type_from_name, kTypeNames, w.type, "", error)) return fail(error);
  if (!get_name(j, "order", order_from_name, kOrderNames, w.order, "", error)) return fail(error);
  if (coils && w.type != Type::Uint16) return fail("write: coils hold bits, each 0 or 1: type uint16");
  v = 0;
  if (!get_uint(j, "fc", 5, 16, true, v, "", error)) return fail(error);
  w.fc = static_cast<std::uint8_t>(v);
  // 0 stands for no "fc" given, as the accepted range starts at 5. The range also lets through
  // codes such as 6 for coils or 9, so the pair that fits the table is tested here.
  if (w.fc != 0 && w.fc != (coils ? 5 : 6) && w.fc != (coils ? 15 : 16))
    return fail("fc " + std::to_string(w.fc) + ": " + (coils ? "coils are written with 5 (one each) or 15"
                                                              : "registers are written with 6 (one each) or 16"));
  const auto one = j.find("value");
  const auto many = j.find("values");
  // The two sides are equal when both fields are absent or both are present, and the position of
  // one tells which message applies.
  if ((one == j.end()) == (many == j.end())) return fail(one == j.end() ? "value: missing" : "give value or values, not both");
  // A single value is wrapped in an array so that the limits and the loop below serve both forms.
  const json list = one != j.end() ? json::array({*one}) : *many;
  if (!list.is_array() || list.empty()) return fail("values: expects an array of at least one value");
  // Counts what one value occupies: a single bit for a coil, otherwise the registers its type
  // spans.
  const unsigned width = coils ? 1 : words_of(w.type);
  const unsigned most = coils ? 1968 : 123;  // what one write request carries
  // With a two-register type, 61 values need 122 registers and pass, while 62 need 124 and are
  // refused.
  if (list.size() * width > most)
    return fail("values: " + std::to_string(list.size()) + (coils ? " coils" : " values of type " + std::string(type_name(w.type))) +
                "; one write takes at most " + std::to_string(most) + (coils ? " coils" : " registers"));
  // The sum is one past the last item written, so 65535 is still allowed: a two-register value at
  // 65533 covers 65533 and 65534, but at 65534 it would run over.
  if (std::uint32_t{w.address} + list.size() * width > 65535)
    return fail("address " + std::to_string(w.address) + ": " +
                (list.size() > 1 ? std::to_string(list.size()) + " values" : std::string("a ") + type_name(w.type)) +
                " there run" + (list.size() > 1 ? "" : "s") + " past the last " + (coils ? "coil" : "register") +
                ", 65534");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto bits = parse_write_value(coils ? Type::Uint16 : w.type, list[i], error);
    if (!bits) return fail(list.size() > 1 ? "values[" + std::to_string(i) + "]: " + error : error);
    // The uint16 parse alone would accept larger numbers, so the coil range is enforced
    // separately.
    if (coils && *bits > 1) return fail("value: a coil accepts 0 (off) or 1 (on)");
    w.values.push_back(*bits);
  }
  return {w, {}};
}

Parsed parse_log(const json &j) {
  std::string action, error;
  if (!get_text(j, "action", false, action, "", error)) return fail(error);
  LogCmd c;
  // Stopping needs no file or values, so those fields are not even looked at.
  if (action == "stop") return {c, {}};
  if (action != "start") return fail("action '" + action.substr(0, 20) + "': accepts start or stop");
  c.start = true;
  if (!get_text(j, "file", false, c.file, "", error, 255)) return fail(error);
  if (!get_keys(j, "values", c.keys, error)) return fail(error);
  // Logging refuses an empty list, a check the trend command does not make.
  if (c.keys.empty()) return fail("values: name at least one value to log");
  return {c, {}};
}

}  // namespace

// Counts open brackets outside strings without building anything. With limit 2, "[[1]]" passes and
// "[[[" fails at the third bracket. Unbalanced or mismatched closers are left for the JSON parser
// to reject.
bool depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets behind it stay uncounted.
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

// A coil gives one word of 0 or 1; a register value gives words_of(type) words. The result
// therefore has as many entries as there are coils or registers to write.
std::vector<std::uint16_t> write_words(const WriteCmd &w) {
  std::vector<std::uint16_t> out;
  for (const std::uint64_t bits : w.values) {
    if (w.table == Table::Coils) {
      out.push_back(static_cast<std::uint16_t>(bits));
      continue;
    }
    std::uint16_t words[4];
    split_words(w.type, w.order, bits, words);
    // Only the words the type uses are copied; the rest of the four-word buffer is not set for
    // narrower types.
    out.insert(out.end(), words, words + words_of(w.type));
  }
  return out;
}

Parsed parse_command(std::string_view body, const Capabilities &caps) {
  if (body.size() > kMaxBody) return fail("request too large: at most " + std::to_string(kMaxBody) + " bytes");
  // This runs before the parse, so a body nested too deeply is never turned into a tree.
  if (!depth_within(body, kMaxDepth))
    return fail("malformed JSON: arrays and objects nested deeper than " + std::to_string(kMaxDepth) + " levels");
  // The last argument turns exceptions off; bad syntax comes back as a discarded value, tested
  // next.
  const json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return fail("malformed JSON");
  if (!j.is_object()) return fail("expects a JSON object with a \"cmd\" field");
  std::string cmd, error;
  if (!get_text(j, "cmd", false, cmd, "", error)) return fail(error);

  if (cmd == "connect") {
    ConnectCmd c;
    if (!get_device(j, kMaxDevices, c.device, error)) return fail(error);
    if (j.contains("name")) {
      std::string name;
      if (!get_text(j, "name", false, name, "", error, kMaxName)) return fail(error);
      c.name = name;
    }
    if (!parse_link(j, c.link, c.unit, error)) return fail(error);
    return {c, {}};
  }
  if (cmd == "disconnect" || cmd == "remove_device") {
    std::size_t d = 0;
    if (!get_device(j, kMaxDevices - 1, d, error)) return fail(error);
    if (cmd == "remove_device") {
      // Removal insists on the field, since d starts at 0 and a request without it would otherwise
      // remove device 0.
      if (!j.contains("device")) return fail("device: missing");
      return {RemoveDeviceCmd{d}, {}};
    }
    // Without "device" the command carries nullopt, which keeps "none named" apart from device 0.
    return {DisconnectCmd{j.contains("device") ? std::optional<std::size_t>(d) : std::nullopt}, {}};
  }
  if (cmd == "rate") {
    std::uint64_t v = 0;
    // From 10 ms to 24 hours; the upper bound fits the 32-bit field it is cast to.
    if (!get_uint(j, "interval_ms", 10, 86'400'000, false, v, "", error)) return fail(error);
    return {RateCmd{static_cast<std::uint32_t>(v)}, {}};
  }
  if (cmd == "blocks") {
    const auto it = j.find("blocks");
    if (it == j.end() || !it->is_array()) return fail("blocks: expects an array of blocks");
    // The count is checked before the loop, so an oversized list costs no block parsing.
    if (it->size() > kMaxBlocks) return fail("blocks: at most " + std::to_string(kMaxBlocks) + " blocks");
    BlocksCmd c;
    for (std::size_t i = 0; i < it->size(); ++i) {
      Block b;
      if (!parse_block((*it)[i], b, "blocks[" + std::to_string(i) + "]", kMaxDevices, caps, error)) return fail(error);
      c.blocks.push_back(std::move(b));
    }
    return {std::move(c), {}};
  }
  if (cmd == "write") return parse_write(j, caps);
  if (cmd == "trend") {
    TrendCmd c;
    if (!get_keys(j, "values", c.keys, error)) return fail(error);
    return {std::move(c), {}};
  }
  if (cmd == "log") return parse_log(j);
  if (cmd == "load") {
    const json *ws = nullptr;
    LoadCmd c;
    // The || order matters: ws is dereferenced only after get_object has succeeded.
    if (!get_object(j, "workspace", ws, "", error) || !parse_settings(*ws, c.settings, caps, error))
      return fail("workspace: " + error);
    return {std::move(c), {}};
  }
  if (cmd == "save") return {SaveCmd{}, {}};
  // The echoed command name is cut to 40 characters so that a long one cannot swell the message.
  return fail("unknown command '" + cmd.substr(0, 40) +
              "': accepts connect, disconnect, remove_device, blocks, rate, write, trend, log, load or save");
}

}  // namespace qvx::web
