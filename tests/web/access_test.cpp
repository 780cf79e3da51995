// The access policy, request by request, in each listen mode: which Host
// names the page answers to, which Origin it takes requests from, and how
// the token is asked for and carried.
#include <gtest/gtest.h>

#include "access.hpp"

namespace qvx::web {
namespace {

// A request as its headers came; an origin of nullptr: none sent.
struct Req {
  std::string host, query, cookie;
  const char *origin = nullptr;
  // Kept apart from an empty host so that a case can leave the header out altogether; the "no
  // Host" row sets it to false and expects 400.
  bool has_host = true;
};

struct Case {
  const char *what;
  AccessPolicy policy;
  Req req;
  // The verdict wanted: 0 lets the request through, 303 moves a token from the query into a
  // cookie, 400 is a missing or malformed Host, 401 a missing or wrong token, 403 a Host or Origin
  // the policy does not accept.
  int status;
};

// Callers hold the Req in a named variable or in the case table, so it outlives the view built
// from it.
RequestView view(const Req &q) {
  RequestView r;
  r.method = "GET";
  r.path = "/";
  r.query = q.query;
  r.host = q.host;
  r.has_host = q.has_host;
  r.cookie = q.cookie;
  // A null pointer must not be turned into a string, so an absent Origin leaves both fields at
  // their defaults. The text "null", which browsers send for an opaque origin, is a header that
  // was sent and does set them.
  if (q.origin) {
    r.origin = q.origin;
    r.has_origin = true;
  }
  return r;
}

Req get(std::string host, std::string query = {}, std::string cookie = {}) { return Req{host, query, cookie}; }

// Works on its own copy of the request but keeps only the pointer to the origin, so pass a literal
// or a string that outlives the result.
Req with_origin(Req r, const char *origin) {
  r.origin = origin;
  return r;
}

const std::string kToken = "0123456789abcdef0123";
// The port is part of the cookie's name, so this one fits only policies on 8502; the same token
// under quorvex_web_8503 gets 401. It is built from kToken, which therefore has to be defined
// first.
const std::string kCookie = "quorvex_web_8502=" + kToken;

TEST(WebAccess, HostOriginAndTokenInEveryListenMode) {
  const AccessPolicy loop{"127.0.0.1", 8502, false, {}, {}, {}};
  const AccessPolicy v6{"::1", 8502, false, {}, {}, {}};
  const AccessPolicy mapped{"::ffff:127.0.0.1", 8502, false, {}, {}, {}};
  // By position: listen address, port, TLS, extra names allowed as Host, this machine's own
  // addresses, token.
  const AccessPolicy any{"0.0.0.0", 8502, false, {"view.plant.local", "fd00::5"}, {"192.0.2.7", "fe80::1"}, kToken};
  const AccessPolicy any6{"::", 8502, true, {}, {"192.0.2.7"}, kToken};
  const AccessPolicy one{"192.0.2.7", 8502, false, {}, {}, kToken};
  // Rows of one policy differ in a single respect where possible, so a failure points at one rule.
  // Addresses are matched by value: [0:0::1] is accepted when listening on ::1. A valid cookie
  // does not make up for a foreign Host: evil.example stays at 403.
  const Case cases[] = {
      {"loopback names", loop, get("127.0.0.1:8502"), 0},
      {"localhost", loop, get("LocalHost:8502"), 0},
      {"IPv6 loopback", loop, get("[::1]:8502"), 0},
      {"another loopback address", loop, get("127.0.0.2:8502"), 0},
      {"a rebinding name", loop, get("evil.example:8502"), 403},
      {"another port", loop, get("127.0.0.1:8503"), 403},
      {"no port: 80 is not ours", loop, get("127.0.0.1"), 403},
      {"no Host", loop, Req{"", "", "", nullptr, false}, 400},
      {"not a host", loop, get("[::1"), 400},
      {"a port with letters", loop, get("127.0.0.1:85o2"), 400},
      {"the page itself", loop, with_origin(get("127.0.0.1:8502"), "http://127.0.0.1:8502"), 0},
      {"another site", loop, with_origin(get("127.0.0.1:8502"), "http://evil.example"), 403},
      {"an opaque origin", loop, with_origin(get("127.0.0.1:8502"), "null"), 403},
      {"the same host over https", loop, with_origin(get("127.0.0.1:8502"), "https://127.0.0.1:8502"), 403},
      {"listening on ::1", v6, get("[0:0::1]:8502"), 0},
      {"a rebinding name on ::1", v6, get("evil.example:8502"), 403},
      {"listening on ::ffff:127.0.0.1", mapped, get("[::ffff:127.0.0.1]:8502"), 0},
      {"a rebinding name there", mapped, get("evil.example:8502"), 403},
      // Listening on every address: the token is asked for.
      {"all addresses, no token", any, get("127.0.0.1:8502"), 401},
      {"all addresses, the cookie", any, get("127.0.0.1:8502", {}, "a=b; " + kCookie + "; c=d"), 0},
      {"a wrong cookie", any, get("127.0.0.1:8502", {}, "quorvex_web_8502=0123456789abcdef0124"), 401},
      {"another port's cookie", any, get("127.0.0.1:8502", {}, "quorvex_web_8503=" + kToken), 401},
      {"an address of this machine", any, get("192.0.2.7:8502", {}, kCookie), 0},
      {"another machine's address", any, get("192.0.2.8:8502", {}, kCookie), 403},
      {"an allowed name", any, get("View.Plant.Local:8502", {}, kCookie), 0},
      {"an allowed address", any, get("[fd00:0::5]:8502", {}, kCookie), 0},
      {"a rebinding name with the cookie", any, get("evil.example:8502", {}, kCookie), 403},
      {"IPv6 all addresses, over TLS", any6, get("192.0.2.7:8502", {}, kCookie), 0},
      {"TLS: port 443 is not ours", any6, get("192.0.2.7", {}, kCookie), 403},
      {"TLS: an http origin", any6, with_origin(get("192.0.2.7:8502", {}, kCookie), "http://192.0.2.7:8502"), 403},
      {"one address", one, get("192.0.2.7:8502", {}, kCookie), 0},
      {"one address: another of this machine", one, get("192.0.2.8:8502", {}, kCookie), 403},
      {"the token in the query", one, get("192.0.2.7:8502", "token=" + kToken), 303},
      {"a wrong token in the query", one, get("192.0.2.7:8502", "token=x" + kToken), 401},
      {"an empty token", one, get("192.0.2.7:8502", "token="), 401},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Verdict v = check_access(c.policy, view(c.req));
    EXPECT_EQ(v.status, c.status) << v.error;
    // Only refusals must explain themselves; 0 and 303 are free to leave the text empty.
    if (c.status >= 400) {
      EXPECT_FALSE(v.error.empty());
    }
    // No refusal repeats what a query string held.
    EXPECT_EQ(v.error.find(kToken), std::string::npos) << v.error;
  }
}

TEST(WebAccess, BearerHeaderCarriesTheTokenToo) {
  const AccessPolicy p{"0.0.0.0", 8502, false, {}, {}, kToken};
  const Req q = get("127.0.0.1:8502");
  RequestView r = view(q);
  // The wrong value is the right one plus a letter, so a comparison that stopped at the token's
  // length would accept it.
  const std::string good = "Bearer " + kToken, bad = good + "x";
  r.authorization = good;
  EXPECT_EQ(check_access(p, r).status, 0);
  r.authorization = bad;
  EXPECT_EQ(check_access(p, r).status, 401);
}

// The token moves from the address into a cookie only scripts of no page
// can read, sent to this site alone; the rest of the query stays.
TEST(WebAccess, TheTokenInTheQueryBecomesACookie) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const AccessPolicy p{"0.0.0.0", 8502, tls, {}, {}, kToken};
    // The token sits between two other parameters, so removing it must also drop one separator:
    // a=1&token=...&b=2 becomes a=1&b=2.
    const Req q = get("127.0.0.1:8502", "a=1&token=" + kToken + "&b=2");
    RequestView r = view(q);
    // Replaces the "/" that view() fills in, to show that the redirect returns to the path asked
    // for.
    r.path = "/app.js";
    const Verdict v = check_access(p, r);
    // Stops here on any other status, since the location and cookie checked next belong to the
    // redirect.
    ASSERT_EQ(v.status, 303);
    EXPECT_EQ(v.location, "/app.js?a=1&b=2");
    EXPECT_EQ(v.set_cookie, kCookie + "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
  }
}

TEST(WebAccess, AddressesAndTokens) {
  EXPECT_TRUE(is_loopback("127.255.0.1"));
  EXPECT_TRUE(is_loopback("[::1]"));
  EXPECT_TRUE(is_loopback("::ffff:127.0.0.1"));
  EXPECT_FALSE(is_loopback("0.0.0.0"));
  EXPECT_FALSE(is_loopback("::"));
  EXPECT_FALSE(is_loopback("::ffff:10.0.0.1"));
  // Begins like a loopback address but is a name, so matching on the prefix "127." would be wrong.
  EXPECT_FALSE(is_loopback("127.0.0.1.evil.example"));
  EXPECT_TRUE(is_wildcard("0.0.0.0"));
  EXPECT_TRUE(is_wildcard("[::]"));
  EXPECT_FALSE(is_wildcard("::1"));
  EXPECT_TRUE(same_address("::1", "0:0:0:0:0:0:0:1"));
  EXPECT_FALSE(same_address("localhost", "localhost"));  // names are not addresses
  EXPECT_EQ(check_token(kToken), "");
  EXPECT_NE(check_token("short"), "");
  // With 21 characters it is longer than the accepted kToken, so the space is what gets it
  // refused, not its length.
  EXPECT_NE(check_token("0123456789abcdef 0123"), "");
  EXPECT_NE(check_token(std::string(257, 'a')), "");
}

}  // namespace
}  // namespace qvx::web
