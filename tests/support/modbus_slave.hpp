// A plain libmodbus slave in a thread of the test, on a map the suite
// fills: modbus_reply answers each request as libmodbus does. It serves
// Modbus TCP on a 127.0.0.1 port (one client after another) or Modbus RTU
// (unit 1) on a tty, can hold each reply back, and stops by itself. Built
// into the suites that link libmodbus, not into the shared support library.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace qvx::test {

struct SlaveOptions {
  int reply_delay_ms = 0;
  int lifetime_ms = 60000;
  // A device that takes only "write multiple registers": function code 6
  // gets exception 01 (illegal function).
  bool refuse_fc6 = false;
};

class ModbusSlave {
 public:
  // Both take `map` (from modbus_mapping_new) and free it; nullptr when the
  // slave cannot be set up.
  static std::unique_ptr<ModbusSlave> tcp(modbus_mapping_t *map, const SlaveOptions &opt = {});
  static std::unique_ptr<ModbusSlave> rtu(const std::string &tty, modbus_mapping_t *map,
                                          const SlaveOptions &opt = {});
  ~ModbusSlave();
  ModbusSlave(const ModbusSlave &) = delete;
  ModbusSlave &operator=(const ModbusSlave &) = delete;

  std::uint16_t port() const { return port_; }  // 0 for RTU

 private:
  ModbusSlave(modbus_mapping_t *map, const SlaveOptions &opt);
  void serve_tcp();
  void serve_rtu();
  // Answers requests on the context's descriptor until it closes, the slave
  // stops or (RTU) a frame for another unit needs a fresh context.
  void answer(modbus_t *ctx, int fd, bool rtu);
  bool running() const;

  SlaveOptions opt_;
  modbus_mapping_t *map_ = nullptr;
  modbus_t *ctx_ = nullptr;
  int listen_fd_ = -1;
  int tty_fd_ = -1;
  std::string tty_;
  std::uint16_t port_ = 0;
  std::int64_t deadline_ms_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qvx::test
