// Many devices from one client: a cycle reads 10 registers from each of N
// devices over a connection of its own, and ends when every reply is in or
// every silent device's limit has passed. The contenders: the library's
// masters collected with WaitAny, the raw floor (non-blocking sockets, all
// requests sent, replies collected with epoll), and libmodbus, its contexts
// read in turn or a thread per device, each in a process of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Which server each device is on. Device i is on live_ports[i % k]; with a
// silent server, one device in a hundred (i % 100 == 50) is on it instead.
struct FleetPlan {
  std::size_t n = 0;
  std::vector<std::uint16_t> live_ports;
  std::uint16_t silent_port = 0;  // 0: every device answers
  std::uint32_t limit_ms = 0;     // every contender's reply limit; 0: its default

  bool silent(std::size_t i) const { return silent_port != 0 && i % 100 == 50; }
  std::uint16_t port(std::size_t i) const { return silent(i) ? silent_port : live_ports[i % live_ports.size()]; }
  std::size_t live() const;
  // "N,limit,silent_port,port1,port2,..." and back, for a child process.
  std::string encode() const;
  static bool decode(const std::string &s, FleetPlan &out);
};

// One cycle as the contender itself timed it, from just before its first
// request went out: when the last live device's values were stored, when
// the cycle closed (the last silent device given up), and the client's CPU
// time (user + system) across the cycle.
struct CycleTimes {
  double live_us = 0, close_us = 0, cpu_us = 0;
};

class Fleet {
 public:
  virtual ~Fleet() = default;
  // One whole cycle; false when a live device's values were not stored or
  // a silent one gave something.
  virtual bool cycle(CycleTimes &t) = 0;
  // Resident memory the contender's N devices added, per device, in bytes:
  // measured from before its first device was set up to after one cycle.
  double resident_per_device = 0;
};

// In this process, on the calling thread. nullptr when a connect failed.
std::unique_ptr<Fleet> quorvex_fleet(const FleetPlan &p);
std::unique_ptr<Fleet> raw_fleet(const FleetPlan &p);

// libmodbus in a child process of its own pinned to `cpu` (select() in
// libmodbus aborts past 1,024 descriptors, so it must not share this
// process's). nullptr when the child did not start or connect.
enum class LibmodbusMode { kInTurn, kThreads };
std::unique_ptr<Fleet> libmodbus_fleet(const FleetPlan &p, LibmodbusMode mode, int cpu);
// The child: argv = {self, "--fleet-child", "turn"|"threads", plan, cpu}.
int libmodbus_fleet_child(int argc, char **argv);

}  // namespace bench
