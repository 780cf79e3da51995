// Just enough of a JSON reader to take the poller's --json lines apart:
// objects, arrays, strings without escapes beyond \" and \\, numbers,
// true, false, null. Anything malformed makes parse() return nullopt.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvx::test {

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // the string, or the number as written
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json &operator[](const std::string &key) const;  // Null when missing
  static std::optional<Json> parse(const std::string &s);
};

}  // namespace qvx::test
