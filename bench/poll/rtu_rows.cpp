/*
 * Measures Modbus RTU at one baud rate over an emulated serial line and adds the results to the
 * shared table. The relay must exist before the simulator, which opens its device end, and both
 * must be up before the library and libmodbus connect to the master end. Reads are measured at
 * each rate; writes, allocations and whole program runs only above 20,000 baud. Those program runs
 * come last, after both masters have let go of the port.
 */
#include <cstdio>

#include "alloc_count.hpp"
#include "line_relay.hpp"
#include "quick_writes.hpp"
#include "quorvex/quorvex.hpp"
#include "rounds.hpp"
#include "run.hpp"
#include "sim.hpp"

namespace bench {
namespace {

bool reads(Run &r, std::uint32_t baud, const LineRelay &relay, modbus_t *ctx) {
  const std::string at = "RTU " + std::to_string(baud);
  for (std::uint16_t count : {10, 100}) {
    auto raw = raw_rtu_poller(relay.master_path(), count);
    auto mine = quorvex_poller(count);
    auto theirs = libmodbus_poller(ctx, count);
    // Only the raw poller can be null, as it alone opens the port itself.
    if (!raw) return false;
    // About 10 to 20 seconds per row: enough polls that the p99 is not just
    // the slowest one.
    const int n = baud < 20000 ? (count > 10 ? 50 : 200) : (count > 10 ? 300 : 1000);
    // At 115200 baud 10 registers get 5 rounds of 200 turns, at 9600 baud 100 registers get 5 of
    // 10; a smoke run does 1 of 3. The two warm-up turns absorb the one-time check of the values.
    const Plan plan{2, r.n(5, 1), r.n(n / 5, 3), true};
    Measured m;
    // The order fixes the indexes used below: 0 is the floor, 1 Quorvex, 2 libmodbus.
    if (!run_rounds({{raw.get()}, {mine.get()}, {theirs.get()}}, plan, m)) {
      std::fprintf(stderr, "bench: an RTU read of %u registers at %u baud failed\n", count, baud);
      return false;
    }
    const std::string what = at + " read " + std::to_string(count) + " regs";
    for (auto [name, stat] : {std::pair{"median", &Samples::median}, std::pair{"p99", &Samples::p99}})
      r.t.add(Part::kRtuReads, timed_row(what + ", " + name + " ms", stat, &m.time[1], &m.time[2], &m.time[0], 1000, 2));
    // Samples are in microseconds, so this row passes a scale of 1 where the millisecond rows pass
    // 1000. It has no floor.
    r.t.add(Part::kRtuReads, timed_row(what + ", client CPU per poll (mean) us", &Samples::mean, &m.cpu[1],
                                       &m.cpu[2], nullptr, 1, 1));
    // Counted for one read size only, with the floor given as the number 2 rather than measured.
    if (count == 10 && baud > 20000)
      r.syscall_row("system calls per " + at + " read of 10 regs", mine.get(), theirs.get(), nullptr, r.n(100, 5), 2);
  }
  return true;
}

void allocation_rows_rtu(Run &r, QuorvexNET::Quorvex &q, modbus_t *ctx) {
  std::uint16_t regs[10];
  r.t.add(Part::kAllocations,
          {"heap allocations per RefreshRead x2, 10 regs (RTU)",
           allocations_per_call([&] { return q.RefreshRead(1, 0, 10) == 0 && q.RefreshRead(1, 0, 10) == 2; }),
           allocations_per_call([&] { return modbus_read_registers(ctx, 0, 10, regs) == 10; }), NAN, 0});
  // Sets the mode inside the counted operation, so each write runs in the one its row names.
  const auto write = [&](bool quick) {
    return allocations_per_call([&] {
      set_quick_writes(q, quick);
      return q.WriteReg(1, 200, 5) == 2;
    });
  };
  r.t.add(Part::kAllocations, {"heap allocations per WriteReg (RTU)", write(false),
                               allocations_per_call([&] { return modbus_write_register(ctx, 200, 5) == 1; }), NAN, 0});
  // Without SetQuickWrites the setter does nothing and this would count a paced write again, so
  // NAN goes in.
  r.t.add(Part::kAllocations, {"heap allocations per WriteReg, quick (RTU)", kQuickWrites ? write(true) : NAN, NAN, NAN, 0});
  // Back to paced, because the setting is process-wide and would carry over to later writes.
  set_quick_writes(q, false);
}

}  // namespace

bool rtu_rows(Run &r, std::uint32_t baud) {
  LineRelay relay(baud, r.cpus.relay_a, r.cpus.relay_b);
  if (!relay.ok()) return false;
  Sim sim = start_sim({"--rtu", relay.device_path(), "--baud", std::to_string(baud)}, r.cpus.sim);
  if (!sim.child) return false;
  // Holds the link that the Quorvex pollers use through the process-wide state, so it must stay
  // connected until the rows are done.
  QuorvexNET::Quorvex q;
  if (q.ConnectPortPath(relay.master_path().c_str(), baud) != 1) return false;
  modbus_t *ctx = libmodbus_rtu(relay.master_path(), static_cast<int>(baud));
  if (ctx == nullptr) return false;
  const bool fast = baud > 20000;
  bool ok = reads(r, baud, relay, ctx);
  // Port 0 marks a serial link, whose floor is computed from the time per byte: 10 bits at 115200
  // baud take about 86.8 us.
  if (ok && fast) ok = write_rows(r, "RTU " + std::to_string(baud), ctx, 0, relay.byte_seconds() * 1e6);
  if (ok && fast) allocation_rows_rtu(r, q, ctx);
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  // The programs open the port themselves, with nothing else holding it.
  const std::string b = std::to_string(baud), path = relay.master_path();
  // The relay and simulator are still running here, as they are locals that live until the return.
  if (ok && fast)
    ok = invocation_rows(r, "RTU " + b, {"-m", "rtu", "-b", b, "-r", "1", "-c", "10", path},
                         {"-m", "rtu", "-b", b, "-P", "none", "-a", "1", "-r", "1", "-c", "10", path});
  return ok;
}

}  // namespace bench
