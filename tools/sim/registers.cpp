#include "registers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace sim {

namespace {

constexpr int kAddresses = 65535;  // 0..65534 in every table
constexpr double kSinePeriod = 20.0;  // seconds

}  // namespace

modbus_mapping_t *make_mapping() {
  modbus_mapping_t *m = modbus_mapping_new(kAddresses, kAddresses, kAddresses, kAddresses);
  if (m == nullptr) return nullptr;
  for (int i = 0; i < kAddresses; ++i) {
    m->tab_registers[i] = static_cast<std::uint16_t>(i);
    m->tab_input_registers[i] = static_cast<std::uint16_t>(0xFFFF - i);
    m->tab_bits[i] = i % 3 == 0 ? 1 : 0;
    m->tab_input_bits[i] = static_cast<std::uint8_t>(i & 1);
  }
  return m;
}

void refresh_live(modbus_mapping_t *m, double elapsed) {
  std::uint16_t *r = m->tab_registers;
  const auto counter = static_cast<std::uint16_t>(static_cast<std::uint64_t>(elapsed));
  r[kCounterReg] = counter;
  for (int b = 0; b < 16; ++b) m->tab_input_bits[kCounterBits + b] = static_cast<std::uint8_t>((counter >> b) & 1);

  // The library's default word order: a 32-bit value high word first, a
  // double as w1 w0 w3 w2 (each half high word first, low half first).
  float f = static_cast<float>(std::sin(2.0 * std::numbers::pi * elapsed / kSinePeriod));
  std::uint32_t fb = 0;
  std::memcpy(&fb, &f, sizeof fb);
  r[kSineReg] = static_cast<std::uint16_t>(fb >> 16);
  r[kSineReg + 1] = static_cast<std::uint16_t>(fb);

  std::uint64_t db = 0;
  std::memcpy(&db, &elapsed, sizeof db);
  r[kDoubleReg] = static_cast<std::uint16_t>(db >> 16);      // w1
  r[kDoubleReg + 1] = static_cast<std::uint16_t>(db);        // w0
  r[kDoubleReg + 2] = static_cast<std::uint16_t>(db >> 48);  // w3
  r[kDoubleReg + 3] = static_cast<std::uint16_t>(db >> 32);  // w2
}

}  // namespace sim
