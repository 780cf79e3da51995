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
};

std::vector<Request> plan_requests(const Device &d);

}  // namespace qvx::gw
