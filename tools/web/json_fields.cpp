/*
 * Looks up one key in a JSON object, checks its type and range, and only then writes the caller's
 * output. On failure the functions return false with a message made of the where prefix, the key
 * and the reason, so a caller can stop at the first bad field. Object and array results are
 * pointers into the parsed document, not copies.
 */
#include "json_fields.hpp"

namespace qvx::web {

using nlohmann::json;

bool get_uint(const json &o, const char *key, std::uint64_t lo, std::uint64_t hi, bool optional, std::uint64_t &out,
              const std::string &where, std::string &error) {
  const auto it = o.find(key);
  if (it == o.end()) {
    if (optional) return true;
    error = where + key + ": missing (a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    return false;
  }
  // The parser stores non-negative whole numbers as unsigned; the second test admits signed values
  // built in code, unless negative.
  bool ok = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Accepts 5.0 but not 2.5, which the cast turns into 2. The bounds come first because casting
    // a negative or huge double to an integer is undefined.
    ok = d >= 0 && d <= 4.0e9 && d == static_cast<double>(static_cast<std::uint64_t>(d));
  }
  // A refused value becomes 0 without calling get, which would throw on a string or an object.
  const std::uint64_t v = !ok ? 0 : it->is_number_float() ? static_cast<std::uint64_t>(it->get<double>())
                                                          : it->get<std::uint64_t>();
  if (!ok || v < lo || v > hi) {
    // The replace handler keeps dump from throwing on invalid UTF-8 in the posted value.
    std::string given = it->dump(-1, ' ', false, json::error_handler_t::replace);
    if (given.size() > 40) given = given.substr(0, 40) + "...";
    error = where + key + " " + given + ": accepts a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
    return false;
  }
  out = v;
  return true;
}

bool get_text(const json &o, const char *key, bool optional, std::string &out, const std::string &where,
              std::string &error, std::size_t most) {
  const auto it = o.find(key);
  if (it == o.end()) {
    if (optional) return true;
    error = where + key + ": missing";
    return false;
  }
  if (!it->is_string()) {
    error = where + key + ": expects text";
    return false;
  }
  // get_ref checks the length without copying the text.
  if (it->get_ref<const std::string &>().size() > most) {
    error = where + key + ": at most " + std::to_string(most) + " bytes";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool get_bool(const json &o, const char *key, bool &out, const std::string &where, std::string &error) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_boolean()) {
    error = where + key + ": expects true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

bool get_object(const json &o, const char *key, const json *&out, const std::string &where, std::string &error) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_object()) {
    error = where + key + ": expects an object";
    return false;
  }
  // Points into o, so it is valid only while o lives unchanged.
  out = &*it;
  return true;
}

bool get_array(const json &o, const char *key, std::size_t most, bool optional, const json *&out,
               const std::string &where, std::string &error) {
  // Static because out keeps pointing at it after the return.
  static const json kEmpty = json::array();
  const auto it = o.find(key);
  if (it == o.end() && optional) {
    out = &kEmpty;
    return true;
  }
  if (it == o.end() || !it->is_array()) {
    error = where + key + ": expects an array";
    return false;
  }
  if (it->size() > most) {
    // The limit is inclusive: an array of exactly most entries passes.
    error = where + key + ": at most " + std::to_string(most) + " entries";
    return false;
  }
  out = &*it;
  return true;
}

}  // namespace qvx::web
