// The simulator's register tables: plain contents plus a few live values.
#pragma once

#include <modbus.h>

namespace sim {

inline constexpr int kCounterReg = 1000;  // +1 per second
inline constexpr int kSineReg = 1002;     // float, 2 registers
inline constexpr int kDoubleReg = 1004;   // double, 4 registers

// Holding i = i and input i = 0xFFFF - i for addresses 0..65534; nullptr when
// out of memory. Free with modbus_mapping_free.
modbus_mapping_t *make_mapping();

// Writes the live registers for `elapsed` seconds since start.
void refresh_live(modbus_mapping_t *m, double elapsed);

}  // namespace sim
