// --check: the request plan of every device, as text.
#pragma once

#include <string>
#include <vector>

#include "config.hpp"

namespace qvx::gw {

// One block per device: its link, unit and period, then one line per
// request: table, first and last address, size and the points it holds.
std::string plan_text(const std::vector<const Device *> &devices);

const char *table_word(Table t);

}  // namespace qvx::gw
