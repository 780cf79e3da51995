/*
 * Turns one JSON text into a tree of Json values by recursive descent. A cursor moves forward over
 * the caller's string, and a false from the string or value readers ends the whole parse, so a
 * half-filled tree is never returned. parse() also requires the cursor to end at the last
 * character once trailing white space is skipped.
 */
#include "json_reader.hpp"

#include <cstdlib>
#include <string_view>

namespace qvx::test {
namespace {

struct Reader {
  const std::string &s;
  std::size_t i = 0;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Skips white space even when it returns false; the cursor then rests on the next significant
  // character.
  bool take(char c) {
    space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool word(const char *w) {
    const std::string t(w);
    if (s.compare(i, t.size(), t) != 0) return false;
    i += t.size();
    return true;
  }
  bool string(std::string &out) {
    if (!take('"')) return false;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        if (++i >= s.size() || (s[i] != '"' && s[i] != '\\')) return false;
      } else if (static_cast<unsigned char>(s[i]) < 0x20) {
        return false;
      }
      out += s[i++];
    }
    return take('"');
  }
  bool value(Json &v) {
    space();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{') {
      ++i;
      v.kind = Json::Kind::Object;
      if (take('}')) return true;
      do {
        std::string key;
        if (!string(key) || !take(':') || !value(v.fields[key])) return false;
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++i;
      v.kind = Json::Kind::Array;
      if (take(']')) return true;
      do {
        v.items.emplace_back();
        if (!value(v.items.back())) return false;
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      v.kind = Json::Kind::String;
      return string(v.text);
    }
    if (word("true") || word("false")) {
      v.kind = Json::Kind::Bool;
      // The cursor is already past the word, so the last two letters tell them apart: "ue" for
      // true, "se" for false.
      v.boolean = s[i - 1] == 'e' && s[i - 2] == 'u';
      return true;
    }
    if (word("null")) return true;
    const std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    while (i < s.size() && std::string_view("0123456789.eE+-").find(s[i]) != std::string_view::npos) ++i;
    v.kind = Json::Kind::Number;
    v.text = s.substr(start, i - start);
    char *end = nullptr;
    v.number = std::strtod(v.text.c_str(), &end);
    // The scan above accepts any mix of number characters, so strtod must consume them all: "1-2"
    // stops after "1" and fails.
    return end == v.text.c_str() + v.text.size();
  }
};

}  // namespace

const Json &Json::operator[](const std::string &key) const {
  // One shared Null value outlives the call, so lookups can be chained through missing keys.
  static const Json none;
  const auto it = fields.find(key);
  return it == fields.end() ? none : it->second;
}

std::optional<Json> Json::parse(const std::string &s) {
  Reader r{s};
  Json v;
  if (!r.value(v)) return std::nullopt;
  r.space();
  if (r.i != s.size()) return std::nullopt;
  return v;
}

}  // namespace qvx::test
