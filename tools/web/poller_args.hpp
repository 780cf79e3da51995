// The poller's options the view takes (the link, the units, the first block,
// the rate and the targets, several as the poller takes them), read by the poller's own parser and turned into
// the view's settings. Options that only mean something to the terminal
// poller are refused by name, and so is any option the view has not given a
// meaning yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.hpp"

namespace qvx::web {

struct PollerArgs {
  Link link;               // the first device's
  std::uint8_t unit = 1;
  // Every device: each target of a comma-separated list, each unit of an
  // -a list (units on one target share its link); link and unit above are
  // the first's.
  std::vector<Device> devices;
  Block block;             // -r/-c/-t/-B/--order64: the first block
  std::uint32_t interval_ms = 1000;
  bool target = false;     // a target was given (or -m usb): connect at start
  bool help = false;       // -h or -V inside a cluster of options, such as -qV
  bool version = false;
};

// Empty on success, else what is wrong with which argument.
std::string parse_poller_args(const std::vector<std::string> &args, PollerArgs &out);

}  // namespace qvx::web
