// What every part of a run shares, and the parts: each adds its rows to the
// one table and returns false when a poll failed or a peer did not start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpus.hpp"
#include "pollers.hpp"
#include "syscall_count.hpp"
#include "table.hpp"

namespace bench {

struct Options {
  bool quick = false;   // a smoke run: a handful of polls per row
  bool split = false;   // peers on a CPU of their own
  bool tcp = true;
  bool rtu = true;
  bool callgrind = true;
  bool fleet = true;
  int fleet_servers = 4;  // simulator processes for the many devices
  std::vector<std::size_t> fleet_sizes = {10, 100, 1000};
  bool fleet_silent = true;  // also the rows with silent devices
  bool strace = false;  // count system calls with strace even where perf works
  std::string results;
};

struct Run {
  Options o;
  Cpus cpus;
  Table t;
  std::unique_ptr<SyscallCounter> sys;
  std::string fleet_note;  // how the many devices were served, for the header

  // A full run's count, or the smoke run's.
  int n(int full, int quick) const { return o.quick ? quick : full; }
  // A row of system calls per poll; a contender may be missing (nullptr),
  // and a floor that is not measured is given as a number.
  void syscall_row(const std::string &measure, Poller *q, Poller *l, Poller *f, int polls, double floor = NAN);
};

// TCP reads of 1 to 125 registers against the simulator and the plain
// libmodbus slave, and the writes against the simulator.
bool tcp_rows(Run &r, std::uint16_t sim_port, std::uint16_t slave_port);
// RTU reads of 10 and 100 registers through the paced line, with the
// client's CPU time; at 115200 baud also the writes and `quorvex -1`.
bool rtu_rows(Run &r, std::uint32_t baud);
// WriteReg and WriteRegs(10), paced and quick, against libmodbus and the
// floor, on the link both are connected to. `port` is the TCP peer's (the
// floor's socket), 0 on RTU, where `byte_us` gives the line-time floor.
bool write_rows(Run &r, const std::string &link, modbus_t *ctx, std::uint16_t port, double byte_us);
// Whole invocations: `quorvex -1 ARGS` against `mbpoll -1 ARGS`, and what
// starting each program costs.
bool invocation_rows(Run &r, const std::string &link, const std::vector<std::string> &quorvex_args,
                     const std::vector<std::string> &mbpoll_args);
// Modbus/TCP Security against the simulator's TLS side: reads, handshakes,
// system calls and heap blocks, beside a raw OpenSSL client.
bool tls_rows(Run &r);
// Many devices from one client: 10, 100 and 1,000, healthy and with one in
// a hundred silent, against libmodbus and the raw epoll floor.
bool fleet_rows(Run &r);
// Heap allocations per operation over TCP.
bool allocation_rows(Run &r, std::uint16_t port);

}  // namespace bench
