/*
 * Builds JSON by appending to a string: value_payload writes a reading as an object and json_line
 * puts a topic in front of a payload, both passing free text through json_string.
 */
#include "record.hpp"

#include <cstdio>
#include <ctime>

#include "common/iso_time.hpp"
#include "failure.hpp"

namespace qvx::gw {

std::string iso_time(WallTime t) { return tools::iso_time(t); }

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Plain char may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative,
    // count as below 0x20 and be escaped instead of copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string value_payload(const ValueRecord &r) {
  std::string s;
  s.reserve(96);
  s += "{\"v\":";
  // Goes in unquoted and unescaped, so it must already be valid JSON.
  s += r.value;
  s += ",\"t\":\"";
  s += r.time;
  s += "\",\"q\":\"";
  s += r.quality == Quality::Good ? "good" : r.quality == Quality::Stale ? "stale" : "failed";
  s += '"';
  if (r.quality == Quality::Stale) s += ",\"since\":\"" + iso_time(r.since) + '"';
  if (r.quality != Quality::Good) {
    s += ",\"reason\":\"";
    s += cli::reason_name(r.reason);
    s += '"';
    if (r.reason == QuorvexNET::Reason::Exception) s += ",\"exception\":" + std::to_string(r.exception);
    if (!r.detail.empty()) s += ",\"detail\":" + json_string(r.detail);
  }
  if (!r.unit.empty()) s += ",\"unit\":" + json_string(r.unit);
  return s + "}";
}

std::string json_line(const Message &m) {
  std::string s = "{\"topic\":" + json_string(m.topic);
  if (!m.payload.empty() && m.payload.front() == '{' && m.payload.back() == '}') {
    // For {"v":1} the text after the opening brace follows the comma and closes the line. An empty
    // object gets the brace alone, as a trailing comma would be invalid JSON.
    if (m.payload.size() > 2) s += "," + m.payload.substr(1);
    else s += "}";
    return s;
  }
  return s + ",\"v\":" + json_string(m.payload) + "}";
}

}  // namespace qvx::gw
