// The poller's options the view takes: the link (-m, -p, -b, -P), the unit
// (-a), the block (-r, -c, -t, -B, -0), the rate (-l) and the target, with
// the meanings the poller gives them (mbpoll's). Stands in for the poller's
// own parser until the view can call that one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.hpp"

namespace qvx::web {

struct PollerArgs {
  Link link;
  std::uint8_t unit = 1;
  Block block;             // -r/-c/-t/-B: the first block
  std::uint32_t interval_ms = 1000;
  bool target = false;     // a target was given (or -m usb): connect at start
};

// Empty on success, else what is wrong with which argument.
std::string parse_poller_args(const std::vector<std::string> &args, PollerArgs &out);

}  // namespace qvx::web
