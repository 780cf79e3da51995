// The two ways of serving: each returns the process exit code.
#pragma once

#include <modbus.h>

#include "options.hpp"

namespace sim {

int serve_tcp(const Options &opt, modbus_mapping_t *m);
int serve_rtu(const Options &opt, modbus_mapping_t *m);

}  // namespace sim
