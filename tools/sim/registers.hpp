// The simulator's tables: plain contents plus a few live values.
#pragma once

#include <modbus.h>

namespace sim {

inline constexpr int kCounterReg = 1000;  // +1 per second
inline constexpr int kSineReg = 1002;     // float, 2 registers
inline constexpr int kDoubleReg = 1004;   // double, 4 registers
inline constexpr int kCounterBits = 1000; // discrete inputs 1000..1015: the counter's bits

// Addresses 0..65534 of every table: holding i = i, input i = 0xFFFF - i,
// coil i on when i % 3 == 0, discrete input i = i & 1. nullptr when out of
// memory. Free with modbus_mapping_free.
modbus_mapping_t *make_mapping();

// Writes the live values for `elapsed` seconds since start.
void refresh_live(modbus_mapping_t *m, double elapsed);

}  // namespace sim
