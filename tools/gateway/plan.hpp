// The requests a device's points take: points of one table merged into as
// few reads as the protocol allows (125 registers or 2,000 bits, or the
// device's own lower limits), reading through gaps of up to max_gap
// registers (or bits) that no point holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "config.hpp"

namespace qvx::gw {

struct Request {
  Table table = Table::Holding;
  std::uint16_t start = 0;
  std::uint16_t count = 0;
  std::vector<std::size_t> points;  // indexes into the device's points, by address
  // A one-register read goes out as a pair (tools/common/register_pair.hpp):
  // the one ending at the register once the device refused the other.
  bool pair_ending = false;
};

// What a request asks the device for.
struct Ask {
  std::uint16_t start, count;
};
Ask ask_of(const Request &r);

std::vector<Request> plan_requests(const Device &d);

}  // namespace qvx::gw
