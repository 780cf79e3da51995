// Who may use the page. Every request names a Host that is this server (a
// loopback name, the address it listens on, one of this machine's addresses
// when it listens on all of them, or a name given with --allow-host), so a
// web site cannot reach it through a name of its own that resolves here
// (DNS rebinding); a request that says where it comes from (Origin) comes
// from the page itself; and where a token is asked for, the request carries
// it: in the cookie set at the first visit, an Authorization: Bearer header,
// or the ?token= of the address printed at start. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::web {

struct AccessPolicy {
  std::string listen;              // the address served on: 127.0.0.1, ::1, 0.0.0.0, a local address ...
  std::uint16_t port = 0;
  bool tls = false;
  std::vector<std::string> names;  // --allow-host, lower case
  std::vector<std::string> local;  // this machine's addresses, asked for when listening on all of them
  std::string token;               // empty: none asked for
};

// What the access check reads of a request; empty views for missing headers.
struct RequestView {
  std::string_view method, path, query;
  std::string_view host, origin, cookie, authorization;
  bool has_host = false, has_origin = false;
};

struct Verdict {
  int status = 0;          // 0: serve it; 303: go to `location`; else refuse with `error`
  std::string error;
  std::string location;
  std::string set_cookie;  // the Set-Cookie value that carries the token from now on
};

Verdict check_access(const AccessPolicy &p, const RequestView &r);

// The cookie that carries the token; one per port, since cookies do not
// tell ports apart and several views may run on one machine.
std::string token_cookie(std::uint16_t port);

// 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104 and localhost.
bool is_loopback(std::string_view host);
// 0.0.0.0 and ::, every address of the machine.
bool is_wildcard(std::string_view host);
// Whether two spellings name one IP address (::1 and 0:0::1); false for names.
bool same_address(std::string_view a, std::string_view b);

// A token given in a file: 16 to 256 characters that need no escaping in an
// address (letters, digits, - . _ ~). Empty when it is fit, else why not.
std::string check_token(std::string_view t);

// Equal contents, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qvx::web
