// quorvex-web's command line: its own options (--listen, --open, --seconds,
// --help, --version), the rest handed to the poller's parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "poller_args.hpp"

namespace qvx::web {

struct WebArgs {
  std::string host = "127.0.0.1";  // where the page is served
  std::uint16_t port = 8502;       // 0 picks a free port
  bool open = false;               // start the user's browser on the page
  std::uint32_t seconds = 0;       // stop after this long; 0 runs until Ctrl-C
  bool help = false;
  bool version = false;
  PollerArgs poller;
};

// Empty on success, else what is wrong.
std::string parse_web_args(const std::vector<std::string> &args, WebArgs &out);

// Loopback addresses: 127.0.0.0/8, ::1, localhost.
bool is_loopback(const std::string &host);

// "http://127.0.0.1:8502/", "http://[::1]:8502/".
std::string page_url(const std::string &host, std::uint16_t port);

const char *web_help_text();

}  // namespace qvx::web
