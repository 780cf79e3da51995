// One poll of a register block, done by each contender: the library's
// two-call read, libmodbus's modbus_read_registers, and the raw-socket
// floor; and the same for a write of one or of several registers.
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
// The same with the least a master that bounds its wait must add: the
// receive limit set once on the socket (SO_RCVTIMEO) and one look at the
// clock before the receive, which takes what is there into a 1 KiB buffer.
std::unique_ptr<Poller> bounded_tcp_poller(std::uint16_t port, std::uint16_t count);
// The fixed 8-byte request written and the exact reply read on the serial
// line at `path` (already set up by the others), waiting in poll: the least
// any RTU master can do on the same line, relay and device.
std::unique_ptr<Poller> raw_rtu_poller(const std::string &path, std::uint16_t count);

// A write of `count` registers at `addr` (1: function 6, more: function 16).
// Each write carries the next values of a counter, so that landed() can
// check afterwards that the last one reached the device.
class Writer : public Poller {
 public:
  static constexpr std::uint16_t kMax = 16;
  Writer(std::uint16_t addr, std::uint16_t count) : addr_(addr), count_(count) {}
  // Reads the block back through `ctx`: true when it holds the last values.
  bool landed(modbus_t *ctx) const;

 protected:
  const std::uint16_t *next_values();
  std::uint16_t addr_, count_;
  std::uint16_t vals_[kMax] = {};
  std::uint16_t seq_ = 0;
};

// The library's WriteReg or WriteRegs, paced (the default) or quick.
std::unique_ptr<Writer> quorvex_writer(std::uint16_t addr, std::uint16_t count, bool quick);
std::unique_ptr<Writer> libmodbus_writer(modbus_t *ctx, std::uint16_t addr, std::uint16_t count);
// The request written and the 12-byte acknowledgement read on a socket of
// its own.
std::unique_ptr<Writer> raw_tcp_writer(std::uint16_t port, std::uint16_t addr, std::uint16_t count);

// A TCP socket connected to 127.0.0.1:`port` with TCP_NODELAY, -1 on failure.
int connect_loopback(std::uint16_t port);
// The fixed MBAP request for `count` holding registers from 0 of unit 1
// (transaction id 0, which every reply then carries too).
void read_request(std::uint16_t count, std::uint8_t (&out)[12]);
// Holding register i holds i on both peers: the first poll's values are
// checked once, outside any timing, so a fast wrong answer cannot win.
bool values_ok(const std::uint16_t *regs, std::uint16_t count);

// libmodbus contexts, connected, unit 1; nullptr on failure.
modbus_t *libmodbus_tcp(std::uint16_t port);
modbus_t *libmodbus_rtu(const std::string &path, int baud);

}  // namespace bench
