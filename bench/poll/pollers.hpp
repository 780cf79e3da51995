// One poll of a register block, done by each contender: the library's
// two-call read, libmodbus's modbus_read_registers, and the raw-socket floor.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class Poller {
 public:
  virtual ~Poller() = default;
  // One whole poll; false when it did not deliver the registers.
  virtual bool poll() = 0;
};

// The library, on whatever link it is connected to.
std::unique_ptr<Poller> quorvex_poller(std::uint16_t count);
// libmodbus on an open, connected context (not owned).
std::unique_ptr<Poller> libmodbus_poller(modbus_t *ctx, std::uint16_t count);
// The fixed 12-byte request written and the exact reply read on a socket of
// its own: the least any TCP master can do.
std::unique_ptr<Poller> raw_tcp_poller(std::uint16_t port, std::uint16_t count);

// libmodbus contexts, connected, unit 1; nullptr on failure.
modbus_t *libmodbus_tcp(std::uint16_t port);
modbus_t *libmodbus_rtu(const std::string &path, int baud);

}  // namespace bench
