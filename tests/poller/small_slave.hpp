// A libmodbus slave with a small map: holding registers 0..9 hold 100 + i,
// input registers 0..9 hold 200 + i, and any read or write past them (and
// of any coil or discrete input) gets exception 02, as a real device's
// would. Modbus TCP on a 127.0.0.1 port or Modbus RTU (unit 1) on a tty.
#pragma once

#include <memory>
#include <string>

#include "support/modbus_slave.hpp"

namespace qvx::test {

struct SmallSlave {
  static std::unique_ptr<ModbusSlave> tcp(const SlaveOptions &opt = {});
  static std::unique_ptr<ModbusSlave> rtu(const std::string &tty, const SlaveOptions &opt = {});
};

}  // namespace qvx::test
