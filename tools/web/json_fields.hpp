// Reading the fields of a posted JSON object, each checked against what it
// accepts, with the message the page shows when it is not: "blocks[2].count
// 0: accepts a whole number from 1 to 2000". Shared by the commands and the
// workspace, which are read the same way.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace qvx::web {

// A whole number within [lo, hi]; a missing field keeps `out` when optional.
bool get_uint(const nlohmann::json &o, const char *key, std::uint64_t lo, std::uint64_t hi, bool optional,
              std::uint64_t &out, const std::string &where, std::string &error);

// Text of at most `most` bytes; a missing field keeps `out` when optional.
bool get_text(const nlohmann::json &o, const char *key, bool optional, std::string &out, const std::string &where,
              std::string &error, std::size_t most = 4096);

bool get_bool(const nlohmann::json &o, const char *key, bool &out, const std::string &where, std::string &error);

bool get_object(const nlohmann::json &o, const char *key, const nlohmann::json *&out, const std::string &where,
                std::string &error);

// An array of at most `most` entries; a missing one is an empty array when optional.
bool get_array(const nlohmann::json &o, const char *key, std::size_t most, bool optional, const nlohmann::json *&out,
               const std::string &where, std::string &error);

// A field that names one of an enumeration's values; a missing one keeps `out`.
template <class E, class FromName>
bool get_name(const nlohmann::json &o, const char *key, FromName from_name, const char *accepts, E &out,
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

}  // namespace qvx::web
