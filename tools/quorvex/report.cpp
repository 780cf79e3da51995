#include "report.hpp"

#include <bit>
#include <cstdio>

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
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

const char *table_name(bool input) { return input ? "input" : "holding"; }

void emit(const std::string &line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

ValueBits image_value(QuorvexNET::Quorvex &q, ValueType t, std::uint16_t address) {
  switch (words_per_value(t)) {
    case 1: return q.GetReg(address);
    case 2: return t == ValueType::Float ? std::bit_cast<std::uint32_t>(q.GetFloat(address)) : q.GetULong(address);
    default: return std::bit_cast<std::uint64_t>(q.GetDouble(address));
  }
}

void Report::header() const {
  if (o_.json) return;  // JSON output is one object per poll and nothing else
  const std::uint32_t first = o_.reference(o_.start);
  const std::uint32_t last = o_.reference(o_.start + o_.words() - 1);
  std::string range = "[" + std::to_string(first) + "]";
  if (last != first) range += " to [" + std::to_string(last) + "]";
  const std::uint32_t n = o_.count;
  // The USB device's reports carry no unit address and no table.
  const bool usb = o_.mode == Mode::Usb;
  std::string line = "quorvex: " + describe_link(o_) + (usb ? "" : ", unit " + std::to_string(o_.unit)) + "\n";
  if (o_.writes.empty()) {
    line += "reading " + std::to_string(n) + " " + value_type_name(o_.type) + (n == 1 ? " value" : " values") +
            ", registers " + range + " (references from " + (o_.zero_based ? "0" : "1") +
            ")" + (usb ? "" : ", holding registers (input registers if refused)");
    if (!o_.once) line += ", every " + std::to_string(o_.interval_ms) + " ms; Ctrl-C to stop";
  } else {
    line += "writing " + std::to_string(n) + " " + value_type_name(o_.type) + (n == 1 ? " value" : " values") +
            " to registers " + range + " (references from " + (o_.zero_based ? "0" : "1") + ")";
  }
  if (words_per_value(o_.type) > 1)
    line += std::string("\nword order: ") + (o_.other_word_order ? "low word first (-B)" : "high word first");
  emit(line);
}

std::string Report::failure_text(PollOutcome outcome) const {
  switch (outcome) {
    case PollOutcome::Answered: return {};
    case PollOutcome::NotConnected:
      if (o_.mode == Mode::Tcp)
        return "not connected: cannot connect to " + o_.target + ":" + std::to_string(o_.tcp_port);
      if (o_.mode == Mode::Rtu) return "not connected: cannot open " + o_.target;
      return "not connected: no USB HID device of the supported model";
    case PollOutcome::LinkLost: return "not connected: the connection was lost";
    case PollOutcome::NoReply: return "no reply within 2 s";
    case PollOutcome::Refused:
      if (o_.mode == Mode::Tcp) return "refused: exception reply for holding and for input registers";
      if (o_.mode == Mode::Rtu) return "no valid reply (none, a bad CRC or an exception), on both tables";
      return "the USB device did not answer the read";
  }
  return {};
}

void Report::poll(std::uint32_t number, const PollResult &r, bool input_table, QuorvexNET::Quorvex &q) const {
  const unsigned width = words_per_value(o_.type);
  if (o_.json) {
    std::string line = "{\"poll\":" + std::to_string(number);
    if (r.outcome != PollOutcome::Answered) {
      emit(line + ",\"ok\":false,\"error\":" + json_string(failure_text(r.outcome)) + "}");
      return;
    }
    line += ",\"ok\":true,\"unit\":" + std::to_string(o_.unit) + ",\"type\":\"" + value_type_name(o_.type) +
            "\",\"table\":\"" + table_name(input_table) + "\",\"values\":[";
    for (std::uint32_t i = 0; i < o_.count; ++i) {
      const auto address = static_cast<std::uint16_t>(o_.start + i * width);
      if (i) line += ',';
      line += "{\"ref\":" + std::to_string(o_.reference(address)) +
              ",\"value\":" + format_json_value(o_.type, image_value(q, o_.type, address)) + "}";
    }
    emit(line + "]}");
    return;
  }
  std::string out = "-- poll " + std::to_string(number);
  if (r.outcome != PollOutcome::Answered) {
    emit(out + " failed: " + failure_text(r.outcome));
    return;
  }
  if (r.switched)
    out += input_table ? " (holding registers refused; reading input registers)"
                       : " (input registers refused; reading holding registers)";
  for (std::uint32_t i = 0; i < o_.count; ++i) {
    const auto address = static_cast<std::uint16_t>(o_.start + i * width);
    out += "\n[" + std::to_string(o_.reference(address)) + "]: " +
           format_value(o_.type, image_value(q, o_.type, address));
  }
  emit(out);
}

std::string Report::write_result_text(std::uint16_t result) const {
  if (result == 2) return "acknowledged";
  switch (o_.mode) {
    case Mode::Tcp: return result == 0 ? "not sent: the connection failed" : "not acknowledged: no reply or an exception";
    case Mode::Rtu: return result == 0 ? "not acknowledged: no valid reply" : "refused: exception reply";
    case Mode::Usb: return "not acknowledged by the USB device";
  }
  return {};
}

void Report::write(std::uint16_t result) const {
  const unsigned width = words_per_value(o_.type);
  if (o_.json) {
    std::string line = "{\"write\":true,\"ok\":" + std::string(result == 2 ? "true" : "false") +
                       ",\"result\":" + std::to_string(result) + ",\"unit\":" + std::to_string(o_.unit) +
                       ",\"type\":\"" + value_type_name(o_.type) + "\",\"values\":[";
    for (std::size_t i = 0; i < o_.writes.size(); ++i) {
      if (i) line += ',';
      line += "{\"ref\":" + std::to_string(o_.reference(static_cast<std::uint32_t>(o_.start + i * width))) +
              ",\"value\":" + format_json_value(o_.type, o_.writes[i]) + "}";
    }
    if (result != 2) line += "],\"error\":" + json_string(write_result_text(result)) + "}";
    else line += "]}";
    emit(line);
    return;
  }
  std::string out;
  for (std::size_t i = 0; i < o_.writes.size(); ++i)
    out += "[" + std::to_string(o_.reference(static_cast<std::uint32_t>(o_.start + i * width))) +
           "] <- " + format_value(o_.type, o_.writes[i]) + "\n";
  emit(out + "write " + write_result_text(result) + " (result " + std::to_string(result) + ")");
}

void Report::write_not_connected() const {
  const std::string why = failure_text(PollOutcome::NotConnected);
  if (o_.json) emit("{\"write\":true,\"ok\":false,\"error\":" + json_string(why) + "}");
  else emit("write failed: " + why);
}

void Report::summary(std::uint32_t sent, std::uint32_t answered) const {
  const std::string line = "--- " + std::to_string(sent) + (sent == 1 ? " poll" : " polls") + " sent, " +
                           std::to_string(answered) + " answered, " + std::to_string(sent - answered) + " failed";
  // With --json, standard output stays one object per poll; when standard
  // output has gone away, the summary still reaches the terminal.
  std::FILE *out = o_.json || std::ferror(stdout) ? stderr : stdout;
  std::fputs((line + "\n").c_str(), out);
  std::fflush(out);
}

}  // namespace qvx::cli
