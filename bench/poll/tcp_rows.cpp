/*
 * Times TCP register reads of several sizes against two peers, with a raw loop as the floor, and
 * adds the results to the table. tcp_rows opens the connections for one peer at a time, reads goes
 * through the sizes, and bounded repeats some of them against a second floor. The first failure
 * ends the run with false.
 */
#include <cstdio>

#include "quorvex/quorvex.hpp"
#include "rounds.hpp"
#include "run.hpp"

namespace bench {
namespace {

// 125 registers is the most that one Modbus read may ask for.
constexpr std::uint16_t kCounts[] = {1, 10, 100, 125};

// The same reads against the bounded raw loop, in rounds of their own: what
// a master pays for bounding its wait is in that floor, not in the ratio.
bool bounded(Run &r, std::uint16_t port, std::uint16_t count, Poller *mine, Poller *theirs, const std::string &what) {
  auto floor = bounded_tcp_poller(port, count);
  if (!floor) return false;
  const Plan plan{r.n(100, 5), r.n(20, 2), r.n(1000, 50), false};
  Measured m;
  if (!run_rounds({{floor.get()}, {mine}, {theirs}}, plan, m)) return false;
  // m.time follows the order of the contenders given to run_rounds, here floor, mine, theirs,
  // while timed_row wants the floor last: hence 1, 2, 0.
  r.t.add(Part::kTcpReads, timed_row(what + ", median us (floor: raw loop with SO_RCVTIMEO and a clock read)",
                                     &Samples::median, &m.time[1], &m.time[2], &m.time[0], 1, 1));
  return true;
}

bool reads(Run &r, const std::string &peer, std::uint16_t port, modbus_t *ctx) {
  for (std::uint16_t count : kCounts) {
    auto raw = raw_tcp_poller(port, count);
    auto mine = quorvex_poller(count);
    auto theirs = libmodbus_poller(ctx, count);
    if (!raw) return false;
    const Plan plan{r.n(100, 5), r.n(20, 2), r.n(1000, 50), false};
    Measured m;
    if (!run_rounds({{raw.get()}, {mine.get()}, {theirs.get()}}, plan, m)) {
      std::fprintf(stderr, "bench: a TCP read of %u registers from %s failed\n", count, peer.c_str());
      return false;
    }
    const std::string what = "TCP read " + std::to_string(count) + (count == 1 ? " reg, " : " regs, ") + peer;
    for (auto [name, stat] : {std::pair{"median", &Samples::median}, std::pair{"p99", &Samples::p99}})
      r.t.add(Part::kTcpReads, timed_row(what + ", " + name + " us", stat, &m.time[1], &m.time[2], &m.time[0], 1, 1));
    // `peer` is compared with the literal that tcp_rows passes; change both together, or these
    // rows silently disappear.
    if (count == 10 && peer == "quorvex-sim")
      r.syscall_row("system calls per TCP read of 10 regs", mine.get(), theirs.get(), raw.get(), r.n(1000, 20));
    if ((count == 10 || count == 100) && peer == "quorvex-sim" && !bounded(r, port, count, mine.get(), theirs.get(), what))
      return false;
  }
  return true;
}

}  // namespace

bool tcp_rows(Run &r, std::uint16_t sim_port, std::uint16_t slave_port) {
  for (auto [peer, port] : {std::pair{"quorvex-sim", sim_port}, std::pair{"libmodbus slave", slave_port}}) {
    QuorvexNET::Quorvex q;
    if (q.ConnectIP("127.0.0.1", port) != 1) return false;
    modbus_t *ctx = libmodbus_tcp(port);
    if (ctx == nullptr) return false;
    bool ok = reads(r, peer, port, ctx);
    // Writes run against the simulator only, over the libmodbus context that is still open. The
    // byte time is 0 because over TCP a raw writer is the floor.
    if (ok && port == sim_port) ok = write_rows(r, "TCP", ctx, port, 0);
    // Released before `ok` is looked at, so a failed measurement gives back its connections too.
    modbus_close(ctx);
    modbus_free(ctx);
    q.Disconnect();
    if (!ok) return false;
  }
  return true;
}

}  // namespace bench
