// The command line of quorvex-gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvx::gw {

struct Args {
  std::string config;
  bool check = false;  // validate and print the request plan
  bool once = false;   // poll every device once and print the values
  unsigned shard = 1, shards = 1;  // --shard K/N: devices K, K+N, K+2N ... of the file (K from 1)
  std::string metrics_host;        // --metrics HOST:PORT
  std::uint16_t metrics_port = 0;
  bool metrics = false;
  bool help = false, version = false;
  std::string error;  // set when the arguments are wrong
};

Args parse_args(const std::vector<std::string> &argv);
const char *help_text();

}  // namespace qvx::gw
