// Two pty pairs joined by a relay that passes each byte on at the pace of a
// serial line: 10 bits per byte at `baud`, each direction on its own thread.
// A bare pty moves bytes at memory speed whatever rate its ends set, which
// would make every RTU figure meaningless.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class LineRelay {
 public:
  // The relay threads run on `cpu_a` and `cpu_b` (-1: anywhere).
  LineRelay(std::uint32_t baud, int cpu_a, int cpu_b);
  ~LineRelay();
  bool ok() const { return ok_; }
  const std::string &master_path() const { return path_[0]; }  // the master's port
  const std::string &device_path() const { return path_[1]; }  // the device's port
  // Seconds one byte takes on the line.
  double byte_seconds() const { return 10.0 / baud_; }

 private:
  void pump(int from, int to, int cpu);

  std::uint32_t baud_;
  bool ok_ = false;
  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};  // kept open: a master end without a slave sees hang-ups
  std::string path_[2];
  std::atomic<bool> stop_{false};
  std::thread threads_[2];
};

}  // namespace bench
