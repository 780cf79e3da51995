// The records the gateway hands on, the same through MQTT and in JSON lines:
// a topic, a payload and whether the broker keeps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvex/quorvex.hpp"

namespace qvx::gw {

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
};

using WallTime = std::chrono::system_clock::time_point;

// "2026-03-01T12:00:00.123Z"
std::string iso_time(WallTime t);
// A JSON string literal, quotes included.
std::string json_string(std::string_view s);

// What a point's value is worth.
enum class Quality : std::uint8_t { Good, Stale, Failed };

struct ValueRecord {
  std::string value = "null";  // a JSON value
  std::string_view time;       // iso_time() of when it was read, made once for a whole block
  Quality quality = Quality::Good;
  WallTime since;  // stale: when the value was last read
  QuorvexNET::Reason reason = QuorvexNET::Reason::Ok;  // stale and failed: why the read failed
  std::uint8_t exception = 0;
  std::string_view detail;  // stale and failed: words beyond the reason ("TLS: unknown CA"), left out when empty
  std::string_view unit;  // unit of measure, left out when empty
};

// {"v":21.5,"t":"...Z","q":"good"}; stale adds "since" and "reason", failed
// "reason" (and "exception" for a refused read, "detail" where there are
// more words).
std::string value_payload(const ValueRecord &r);

// One JSON line for a message: the payload's own fields after "topic" when
// the payload is an object, else {"topic":...,"v":"<payload>"}.
std::string json_line(const Message &m);

}  // namespace qvx::gw
