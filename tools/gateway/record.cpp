#include "record.hpp"

#include <cstdio>
#include <ctime>

#include "failure.hpp"

namespace qvx::gw {

std::string iso_time(WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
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
  }
  if (!r.unit.empty()) s += ",\"unit\":" + json_string(r.unit);
  return s + "}";
}

std::string json_line(const Message &m) {
  std::string s = "{\"topic\":" + json_string(m.topic);
  if (!m.payload.empty() && m.payload.front() == '{' && m.payload.back() == '}') {
    if (m.payload.size() > 2) s += "," + m.payload.substr(1);
    else s += "}";
    return s;
  }
  return s + ",\"v\":" + json_string(m.payload) + "}";
}

}  // namespace qvx::gw
