// A plain libmodbus slave in a thread of the test: every table full
// (addresses 0..65534), coil n on when n % 5 == 0, discrete input n on when
// n % 7 < 3, holding register n holding 3n; modbus_reply answers each
// request as libmodbus does. It serves Modbus TCP on a 127.0.0.1 port (one
// client after another) or Modbus RTU (unit 1) on a tty, and stops by itself.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qvx::test {

class ModbusSlave {
 public:
  static std::unique_ptr<ModbusSlave> tcp(int lifetime_ms = 30000);
  static std::unique_ptr<ModbusSlave> rtu(const std::string &tty, int lifetime_ms = 30000);
  ~ModbusSlave();
  ModbusSlave(const ModbusSlave &) = delete;
  ModbusSlave &operator=(const ModbusSlave &) = delete;

  std::uint16_t port() const { return port_; }  // 0 for RTU

  static bool coil(std::uint32_t n) { return n % 5 == 0; }
  static bool input(std::uint32_t n) { return n % 7 < 3; }
  static std::uint16_t holding(std::uint32_t n) { return static_cast<std::uint16_t>(3 * n); }

 private:
  explicit ModbusSlave(int lifetime_ms);
  void serve_tcp();
  void serve_rtu();
  // Answers requests on `fd` until it closes, the slave stops or (RTU) a
  // frame for another unit needs a fresh context.
  void answer(modbus_t *ctx, int fd, bool rtu);
  bool running() const;

  modbus_mapping_t *map_ = nullptr;
  modbus_t *ctx_ = nullptr;
  int listen_fd_ = -1;
  int tty_fd_ = -1;
  std::string tty_;
  std::uint16_t port_ = 0;
  std::int64_t deadline_ms_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qvx::test
