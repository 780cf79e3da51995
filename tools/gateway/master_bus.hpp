// The library's masters as the gateway's bus: one QuorvexMaster per line,
// and the library's WaitAny over the lines that have a read out.
#pragma once

#include <memory>

#include "bus.hpp"

namespace qvx::gw {

std::unique_ptr<Bus> make_master_bus();

}  // namespace qvx::gw
