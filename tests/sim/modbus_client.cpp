/*
 * Builds libmodbus TCP and RTU contexts and passes both through one helper that sets the time-out,
 * connects and hands over ownership.
 */
#include "modbus_client.hpp"

namespace qvx::test {

namespace {

ModbusClient connected(modbus_t *ctx) {
  if (ctx == nullptr) return nullptr;
  modbus_set_response_timeout(ctx, 2, 0);
  if (modbus_connect(ctx) != 0) {
    // No ModbusClient owns the context yet, so it is freed by hand.
    modbus_free(ctx);
    return nullptr;
  }
  return ModbusClient(ctx);
}

}  // namespace

ModbusClient tcp_client(std::uint16_t port) { return connected(modbus_new_tcp("127.0.0.1", port)); }

ModbusClient rtu_client(const std::string &tty, int baud, int unit) {
  modbus_t *ctx = modbus_new_rtu(tty.c_str(), baud, 'N', 8, 1);
  if (ctx != nullptr) modbus_set_slave(ctx, unit);
  return connected(ctx);
}

}  // namespace qvx::test
