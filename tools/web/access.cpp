/*
 * Decides for one request whether to serve it, redirect it or refuse it. check_access goes through
 * Host, then Origin, then the token, so a request with a foreign Host is turned away before its
 * token is looked at. Addresses are compared as 16 bytes, with IPv4 in its mapped IPv6 form, which
 * makes different spellings of one address equal. No state is kept between calls, and the values
 * cut out of a query or cookie are views into the request's own text.
 */
#include "access.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace qvx::web {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// An IP literal as 16 bytes (IPv4 mapped into IPv6), or false for a name.
bool address_bytes(std::string_view s, std::array<unsigned char, 16> &out) {
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  // inet_pton needs a terminated string, hence the copy: 63 characters and the terminator fill
  // buf, and an IPv6 literal takes at most 45.
  if (s.empty() || s.size() >= 64) return false;
  char buf[64];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  out.fill(0);
  in_addr v4{};
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, buf, out.data()) == 1;
}

// "name:port", "[v6]:port" or a name alone: the host part, lower case, and
// the port, or -1 when there is none; false when it is not a host at all.
bool split_host(std::string_view h, std::string &host, long &port) {
  port = -1;
  std::string_view rest;
  if (!h.empty() && h.front() == '[') {
    const std::size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    host = lower(h.substr(0, close + 1));
    rest = h.substr(close + 1);
  } else {
    const std::size_t colon = h.rfind(':');
    host = lower(h.substr(0, colon));
    if (colon != std::string_view::npos) rest = h.substr(colon);
  }
  if (host.empty()) return false;
  if (rest.empty()) return true;
  // rest still holds the colon, so 2 to 6 characters mean 1 to 5 digits. A value such as 99999
  // passes here but cannot equal the policy's 16-bit port later.
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  long p = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
    p = p * 10 + (c - '0');
  }
  port = p;
  return true;
}

bool host_is_ours(const AccessPolicy &p, const std::string &host) {
  if (is_loopback(host)) return true;
  if (std::any_of(p.names.begin(), p.names.end(),
                  [&](const std::string &n) { return n == host || same_address(n, host); }))
    return true;
  std::array<unsigned char, 16> a{};
  if (!address_bytes(host, a)) return false;
  if (same_address(host, p.listen)) return true;
  // The machine's other addresses count only when the server listens on all of them; bound to one
  // address, it answers to that one, loopback and the given names.
  if (!is_wildcard(p.listen)) return false;
  return std::any_of(p.local.begin(), p.local.end(), [&](const std::string &l) { return same_address(host, l); });
}

// The value of `key` in a query string (no decoding: tokens need none).
bool query_value(std::string_view q, std::string_view key, std::string_view &value, std::string &rest) {
  // For key "token", "a=1&token=x&b=2" gives value "x" and rest "a=1&b=2". When the key is
  // repeated the last value wins, and none of its copies stays in rest.
  bool found = false;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=') {
      value = part.substr(key.size() + 1);
      found = true;
    } else if (!part.empty()) {
      rest += (rest.empty() ? "" : "&") + std::string(part);
    }
  }
  return found;
}

bool cookie_value(std::string_view header, std::string_view name, std::string_view &value) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The '=' must follow the name directly, so looking for quorvex_web_80 does not match a cookie
    // named quorvex_web_8080.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      value = part.substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

Verdict refuse(int status, std::string error) { return Verdict{status, std::move(error), {}, {}}; }

}  // namespace

bool is_loopback(std::string_view host) {
  if (lower(host) == "localhost") return true;
  std::array<unsigned char, 16> a{};
  if (!address_bytes(host, a)) return false;
  static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool mapped = std::all_of(a.begin(), a.begin() + 10, [](unsigned char c) { return c == 0; }) && a[10] == 0xff &&
                      a[11] == 0xff;
  return (mapped && a[12] == 127) || std::memcmp(a.data(), kOne, 16) == 0;
}

bool is_wildcard(std::string_view host) {
  std::array<unsigned char, 16> a{};
  if (!address_bytes(host, a)) return false;
  const bool v4 = host.find(':') == std::string_view::npos;
  return std::all_of(a.begin() + (v4 ? 12 : 0), a.end(), [](unsigned char c) { return c == 0; });
}

bool same_address(std::string_view a, std::string_view b) {
  std::array<unsigned char, 16> x{}, y{};
  return address_bytes(a, x) && address_bytes(b, y) && x == y;
}

std::string token_cookie(std::uint16_t port) { return "quorvex_web_" + std::to_string(port); }

std::string check_token(std::string_view t) {
  if (t.size() < 16 || t.size() > 256) return "a token has 16 to 256 characters; this one has " + std::to_string(t.size());
  for (char c : t) {
    const bool fit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
    if (!fit) return "a token holds letters, digits, '-', '.', '_' and '~' only";
  }
  return {};
}

bool same_secret(std::string_view a, std::string_view b) {
  // An empty secret matches nothing, not even an empty guess; the check also keeps the modulus
  // below from dividing by zero.
  if (b.empty()) return false;
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // Differences are gathered without an early exit, and the index into b wraps when a is longer.
  // The number of rounds follows the length of a, the value the request supplied.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
  return diff == 0;
}

Verdict check_access(const AccessPolicy &p, const RequestView &r) {
  const char *scheme = p.tls ? "https" : "http";
  if (!r.has_host) return refuse(400, "a request names its Host");
  std::string host;
  long port = -1;
  const std::string shown(r.host.substr(0, 80));
  if (!split_host(r.host, host, port)) return refuse(400, "Host '" + shown + "' is not a host name or address");
  const long want = p.port;
  // A Host without a port means the scheme's default: with TLS on port 8443, "localhost" alone
  // counts as 443 and is refused, while "localhost:8443" passes.
  if (!host_is_ours(p, host) || (port < 0 ? (p.tls ? 443 : 80) : port) != want)
    return refuse(403, "unknown Host '" + shown + "': this page answers to loopback names, the address it listens " +
                           "on and the names given with --allow-host");
  // The Origin must equal scheme plus Host, port included. A request without an Origin header goes
  // on to the token check.
  if (r.has_origin && lower(r.origin) != std::string(scheme) + "://" + lower(r.host))
    return refuse(403, "requests are accepted only from the page itself");
  if (p.token.empty()) return {};
  std::string_view given;
  std::string rest;
  // A token in the query decides alone: a wrong one is refused even if the cookie is right.
  if (query_value(r.query, "token", given, rest)) {
    if (!same_secret(given, p.token)) return refuse(401, "wrong token");
    // The token moves into a cookie and out of the address bar and history.
    Verdict v{303, {}, std::string(r.path) + (rest.empty() ? "" : "?" + rest), {}};
    // rest no longer holds the token, so the redirected request is judged by its cookie. Secure is
    // added only under TLS, as a browser would not return such a cookie over plain HTTP.
    v.set_cookie = token_cookie(p.port) + "=" + p.token + "; Path=/; HttpOnly; SameSite=Strict" + (p.tls ? "; Secure" : "");
    return v;
  }
  // A stale or wrong cookie is not final; the Authorization header may still carry the right
  // token.
  if (cookie_value(r.cookie, token_cookie(p.port), given) && same_secret(given, p.token)) return {};
  // The first 7 characters are "bearer " in either case; the token after them is compared exactly
  // as sent.
  if (r.authorization.size() > 7 && lower(r.authorization.substr(0, 7)) == "bearer " &&
      same_secret(r.authorization.substr(7), p.token))
    return {};
  return refuse(401, "this page needs its token: open the address quorvex-web printed when it started (it ends in "
                     "?token=...), or send Authorization: Bearer TOKEN");
}

}  // namespace qvx::web
