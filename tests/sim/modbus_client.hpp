// A libmodbus master for checking the simulator from the outside.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qvx::test {

struct ModbusFree {
  void operator()(modbus_t *ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

// Connected clients with a 2 s response time-out; nullptr on failure.
ModbusClient tcp_client(std::uint16_t port);
ModbusClient rtu_client(const std::string &tty, int baud, int unit);

}  // namespace qvx::test
