// A libmodbus slave with a small map, in a thread of the test: holding
// registers 0..9 hold 100 + i, input registers 0..9 hold 200 + i, and any
// read or write past them gets exception 02, as a real device's would. It
// serves Modbus TCP on a 127.0.0.1 port or Modbus RTU (unit 1) on a tty,
// can hold each reply back, and stops by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <modbus/modbus.h>

namespace qvx::test {

struct SlaveOptions {
  int reply_delay_ms = 0;
  int lifetime_ms = 60000;
};

class SmallSlave {
 public:
  static std::unique_ptr<SmallSlave> tcp(const SlaveOptions &opt = {});
  static std::unique_ptr<SmallSlave> rtu(const std::string &tty, const SlaveOptions &opt = {});
  ~SmallSlave();
  SmallSlave(const SmallSlave &) = delete;
  SmallSlave &operator=(const SmallSlave &) = delete;

  std::uint16_t port() const { return port_; }  // 0 for RTU

 private:
  explicit SmallSlave(const SlaveOptions &opt);
  void serve_tcp();
  void serve_rtu();
  // Answers requests on the context's descriptor until it closes or the slave stops.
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
