// quorvex-web's command line: its own options (--listen, --open, --seconds,
// the access and TLS options, --help, --version), the rest handed to the
// poller's parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "poller_args.hpp"

namespace qvx::web {

struct WebArgs {
  std::string host = "127.0.0.1";  // where the page is served
  std::uint16_t port = 8502;       // 0 picks a free port
  std::vector<std::string> allow_hosts;  // more Host names the page answers to
  std::string token_file;          // the token, instead of a random one
  std::string tls_cert, tls_key;   // HTTPS with this certificate chain and key (PEM)
  bool plain_http = false;         // off loopback without TLS, on purpose
  std::string workspace;           // loaded at start when it exists; Save writes it
  std::string log_dir;             // where the page's CSV logs go; none: no logging
  bool open = false;               // start the user's browser on the page
  std::uint32_t seconds = 0;       // stop after this long; 0 runs until Ctrl-C
  bool help = false;
  bool version = false;
  PollerArgs poller;
};

// Empty on success, else what is wrong.
std::string parse_web_args(const std::vector<std::string> &args, WebArgs &out);

// Whether the page asks for a token: off loopback, or when one is given.
bool needs_token(const WebArgs &a);

// "http://127.0.0.1:8502/", "https://[::1]:8502/?token=...".
std::string page_url(const std::string &host, std::uint16_t port, bool tls, const std::string &token);

const char *web_help_text();

}  // namespace qvx::web
