#include "report.hpp"

#include <cstdio>
#include <cstring>

#include "failure.hpp"
#include "link.hpp"

namespace qvx::cli {
namespace {

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape is six characters, so with its terminating zero it needs 7 of the 8 bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

const char *table_name(Table t) {
  switch (t) {
    case Table::Input: return "input";
    case Table::Coils: return "coil";
    case Table::Inputs: return "discrete input";
    default: return "holding";
  }
}

// "3 coils", "1 discrete input", "2 float values".
std::string what_text(const Options &o, std::uint32_t n) {
  if (o.table == Table::Coils) return std::to_string(n) + (n == 1 ? " coil" : " coils");
  if (o.table == Table::Inputs) return std::to_string(n) + (n == 1 ? " discrete input" : " discrete inputs");
  return std::to_string(n) + " " + value_type_name(o.type) + (n == 1 ? " value" : " values");
}

// The fields every JSON object carries: the library's reason and the
// device's exception code (0 for none).
std::string json_reason(QuorvexNET::Reason reason, std::uint8_t exception) {
  return ",\"reason\":\"" + std::string(reason_name(reason)) + "\",\"exception\":" + std::to_string(exception);
}

// The flush lets a reader on a pipe see each line as soon as it is written, and keeps standard
// output and standard error in step when both go to one terminal.
void emit(std::FILE *to, const std::string &line) {
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}
void out(const std::string &line) { emit(stdout, line); }
void err(const std::string &line) { emit(stderr, line); }

std::string units_text(const Options &o) {
  std::string s = o.units.size() == 1 ? "slave " : "slaves ";
  for (std::size_t i = 0; i < o.units.size(); ++i) s += (i ? "," : "") + std::to_string(o.units[i]);
  return s;
}

// Empty for one-register types, which have no word order to tell. Otherwise the text brings its
// own leading newline, so header can append it without a test.
std::string order_text(const Options &o) {
  if (words_per_value(o.type) == 1) return {};
  const std::string name(o.order().name());
  if (words_per_value(o.type) == 2)
    return "\nword order: " + std::string(o.high_word_first ? "high word first (-B): " : "low word first: ") + name;
  return "\nbyte order of 64-bit values: " + name;
}

}  // namespace

ValueBits image_value(QuorvexNET::QuorvexMaster &q, const Options &o, std::uint16_t address) {
  if (o.table == Table::Coils) return q.GetCoil(address);
  if (o.table == Table::Inputs) return q.GetInput(address);
  const unsigned n = words_per_value(o.type);
  if (n == 1) return q.GetReg(address);
  std::uint16_t words[4] = {};
  for (unsigned k = 0; k < n; ++k) words[k] = q.GetReg(static_cast<std::uint16_t>(address + k));
  return join_value(std::span<const std::uint16_t>(words, n), o.order());
}

void Report::header() const {
  if (o_.json || o_.quiet) return;  // JSON output is one object per poll and nothing else
  const std::uint32_t first = o_.reference(o_.start);
  const std::uint32_t last = o_.reference(o_.start + o_.words() - 1);
  std::string range = "[" + std::to_string(first) + "]";
  if (last != first) range += " to [" + std::to_string(last) + "]";
  const std::uint32_t n = o_.count;
  // The USB device's reports carry no slave address and no table.
  const bool usb = o_.mode == Mode::Usb;
  std::string line = "quorvex: " + describe_link(o_) + (usb ? "" : ", " + units_text(o_)) + "\n";
  const std::string what = what_text(o_, n);
  const std::string base = std::string(" (references from ") + (o_.zero_based ? "0" : "1") + ")";
  const bool bits = is_bit_table(o_.table);
  if (o_.device_id) {
    line += "reading the device identification";
  } else if (o_.writes.empty() && bits) {
    line += "reading " + what + " " + range + base;
    if (!o_.once) line += ", every " + std::to_string(o_.interval_ms) + " ms; Ctrl-C to stop";
  } else if (bits) {
    line += "writing " + what + " " + range + base;
  } else if (o_.writes.empty()) {
    line += "reading " + what + ", registers " + range + base;
    if (!usb) {
      line += std::string(", ") + table_name(o_.table) + " registers";
      if (o_.fallback_input) line += " (input registers if refused)";
    }
    if (!o_.once) line += ", every " + std::to_string(o_.interval_ms) + " ms; Ctrl-C to stop";
  } else {
    line += "writing " + what + " to registers " + range + base;
  }
  line += order_text(o_);
  const unsigned width = words_per_value(o_.type);
  for (std::size_t i = 0; i < o_.writes.size(); ++i)
    line += "\n[" + std::to_string(o_.reference(static_cast<std::uint32_t>(o_.start + i * width))) + "] <- " +
            format_value(o_.type, o_.writes[i]);
  out(line);
}

void Report::poll(std::uint32_t number, std::uint8_t unit, const PollResult &r, const std::string &resolve_error,
                  QuorvexNET::QuorvexMaster &q) const {
  const unsigned width = words_per_value(o_.type);
  const bool ok = r.outcome == PollOutcome::Answered;
  if (o_.json) {
    std::string line = "{\"poll\":" + std::to_string(number);
    if (!target_.empty()) line += ",\"target\":" + json_string(target_);
    line += ",\"unit\":" + std::to_string(unit);
    if (!ok) {
      out(line + ",\"ok\":false" + json_reason(r.reason, r.exception) +
          ",\"error\":" + json_string(poll_failure(o_, r, resolve_error)) + "}");
      return;
    }
    line += ",\"ok\":true" + json_reason(r.reason, r.exception) + ",\"type\":\"" + std::string(value_type_name(o_.type)) + "\",\"table\":\"" +
            table_name(r.table) + "\",\"values\":[";
    for (std::uint32_t i = 0; i < o_.count; ++i) {
      const auto address = static_cast<std::uint16_t>(o_.start + i * width);
      if (i) line += ',';
      line += "{\"ref\":" + std::to_string(o_.reference(address)) +
              ",\"value\":" + format_json_value(o_.type, image_value(q, o_, address)) + "}";
    }
    out(line + "]}");
    return;
  }
  // Of several targets, each poll's lines name the target: "slave 1 at host:port".
  const std::string at = target_.empty() ? "" : " at " + target_;
  std::string block = "-- Polling slave " + std::to_string(unit) + at + "...";
  if (!ok) {
    out(block);
    const std::string who =
        o_.units.size() > 1 || !target_.empty() ? ", slave " + std::to_string(unit) + at : "";
    err("-- poll " + std::to_string(number) + who + " failed: " + poll_failure(o_, r, resolve_error));
    return;
  }
  if (r.switched) block += " (holding registers refused; input registers)";
  for (std::uint32_t i = 0; i < o_.count; ++i) {
    const auto address = static_cast<std::uint16_t>(o_.start + i * width);
    block += "\n[" + std::to_string(o_.reference(address)) + "]: \t" +
             format_value(o_.type, image_value(q, o_, address));
  }
  out(block);
}

// Only result 2 counts as success, the library's code for a stored reply; any other value is
// reported with the words for `reason` and `exception`. The values shown are those requested in
// the options, not read back from the device. units[0] needs the list of units to hold at least
// one entry.
void Report::write(std::uint16_t result, QuorvexNET::Reason reason, std::uint8_t exception) const {
  const unsigned width = words_per_value(o_.type);
  if (o_.json) {
    std::string line = "{\"write\":true,\"ok\":" + std::string(result == 2 ? "true" : "false") +
                       ",\"result\":" + std::to_string(result) + json_reason(reason, exception) +
                       ",\"unit\":" + std::to_string(o_.units[0]) + ",\"type\":\"" + value_type_name(o_.type) +
                       "\",\"values\":[";
    for (std::size_t i = 0; i < o_.writes.size(); ++i) {
      if (i) line += ',';
      line += "{\"ref\":" + std::to_string(o_.reference(static_cast<std::uint32_t>(o_.start + i * width))) +
              ",\"value\":" + format_json_value(o_.type, o_.writes[i]) + "}";
    }
    // The error comes after the array is closed, so a failed write still lists the values it was
    // meant to set.
    if (result != 2) line += "],\"error\":" + json_string(reason_words(reason, exception)) + "}";
    else line += "]}";
    out(line);
    return;
  }
  if (result == 2) out("Written " + std::to_string(o_.writes.size()) + " references.");
  else err("write failed: " + reason_words(reason, exception));
}

// `text` is looked at only when `result` is 2, so it need not hold anything after a failure. As in
// write, units must not be empty, because the first one names the slave.
void Report::device_id(std::uint16_t result, QuorvexNET::Reason reason, std::uint8_t exception,
                       const char *text) const {
  const std::string unit = std::to_string(o_.units[0]);
  if (o_.json) {
    std::string line = "{\"id\":true,\"unit\":" + unit + ",\"ok\":" + (result == 2 ? "true" : "false") +
                       json_reason(reason, exception);
    if (result != 2) {
      out(line + ",\"error\":" + json_string(reason_words(reason, exception)) + "}");
      return;
    }
    line += ",\"objects\":{";
    bool first = true;
    // Each turn takes one line and moves `at` past its newline: "a=b\nc=d\n" gives
    // "a":"b","c":"d". Only the first '=' splits, so "k=x=y" has the value "x=y". strchr searches
    // beyond the current line, so an '=' found after the newline means this line has none, and the
    // loop ends with the pairs gathered so far.
    for (const char *at = text; *at != '\0';) {
      const char *eq = std::strchr(at, '=');
      const char *nl = std::strchr(at, '\n');
      if (eq == nullptr || nl == nullptr || eq > nl) break;  // the library writes whole key=value lines
      line += (first ? "" : ",") + json_string(std::string(at, eq)) + ":" + json_string(std::string(eq + 1, nl));
      first = false;
      at = nl + 1;
    }
    out(line + "}}");
    return;
  }
  if (result != 2) {
    err("device identification of slave " + unit + " failed: " + reason_words(reason, exception));
    return;
  }
  // The text already ends its own lines; emit would add an empty one, so it is written and flushed
  // directly.
  std::fputs(("-- Device identification of slave " + unit + "...\n").c_str(), stdout);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The exception code is given as 0 because without a link no device has answered. The key is "id"
// or "write", the same as in the objects device_id and write print, so a JSON reader can match the
// failure to its request.
void Report::not_connected(const PollResult &r, const std::string &resolve_error) const {
  const std::string why = poll_failure(o_, r, resolve_error);
  const char *what = o_.device_id ? "id" : "write";
  if (o_.json)
    out("{\"" + std::string(what) + "\":true,\"ok\":false" + json_reason(r.reason, 0) + ",\"error\":" +
        json_string(why) + "}");
  else err(std::string(o_.device_id ? "device identification" : "write") + " failed: " + why);
}

void Report::summary(std::uint32_t sent, std::uint32_t answered) const {
  const std::uint32_t failed = sent - answered;
  char loss[16];
  std::snprintf(loss, sizeof loss, "%.1f", sent ? 100.0 * failed / sent : 0.0);
  const std::string name = !target_.empty()        ? target_
                           : !o_.targets.empty()     ? std::to_string(o_.targets.size()) + " targets"
                           : o_.mode == Mode::Usb ? "USB"
                                                  : o_.target;
  const std::string text = "--- " + name + " poll statistics ---\n" + std::to_string(sent) + " frames transmitted, " +
                           std::to_string(answered) + " received, " + std::to_string(failed) + " errors, " + loss +
                           "% frame loss";
  // With --json, standard output stays one object per poll; when standard
  // output has gone away, the summary still reaches the terminal.
  emit(o_.json || std::ferror(stdout) ? stderr : stdout, text);
}

}  // namespace qvx::cli
