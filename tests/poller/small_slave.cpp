/*
 * Builds a new ten-register map for each slave and hands it to ModbusSlave, which serves it over
 * TCP or a tty.
 */
#include "small_slave.hpp"

namespace qvx::test {
namespace {

constexpr int kRegisters = 10;

modbus_mapping_t *small_map() {
  modbus_mapping_t *map = modbus_mapping_new(0, 0, kRegisters, kRegisters);
  if (map == nullptr) return nullptr;
  for (int i = 0; i < kRegisters; ++i) {
    // The tables differ at each address, so a mixed-up read shows: address 3 holds 103 here, 203
    // as input.
    map->tab_registers[i] = static_cast<std::uint16_t>(100 + i);
    map->tab_input_registers[i] = static_cast<std::uint16_t>(200 + i);
  }
  return map;
}

}  // namespace

std::unique_ptr<ModbusSlave> SmallSlave::tcp(const SlaveOptions &opt) { return ModbusSlave::tcp(small_map(), opt); }

std::unique_ptr<ModbusSlave> SmallSlave::rtu(const std::string &tty, const SlaveOptions &opt) {
  return ModbusSlave::rtu(tty, small_map(), opt);
}

}  // namespace qvx::test
