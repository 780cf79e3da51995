/*
 * Adds one table row per library operation with its heap allocations per call, next to libmodbus
 * where an equivalent call is listed. Both clients connect to the same simulator port on loopback,
 * and each operation is a closure that returns true on success, which allocations_per_call runs
 * and counts. An operation that fails yields NAN in its cell; only a failed connection makes the
 * function return false.
 */
#include "alloc_count.hpp"
#include "quick_writes.hpp"
#include "quorvex/quorvex.hpp"
#include "run.hpp"

namespace bench {

bool allocation_rows(Run &r, std::uint16_t port) {
  QuorvexNET::Quorvex q;
  if (q.ConnectIP("127.0.0.1", port) != 1) return false;
  modbus_t *ctx = libmodbus_tcp(port);
  if (ctx == nullptr) return false;
  std::uint16_t regs[100];
  const std::uint16_t vals[4] = {1, 2, 3, 4};
  // A full read takes two calls, the first returning 0 and the second 2, hence the "x2" in the row
  // names.
  auto read = [&](std::uint16_t n) { return q.RefreshRead(1, 0, n) == 0 && q.RefreshRead(1, 0, n) == 2; };
  struct Op {
    const char *name;
    std::function<bool()> mine, theirs;
    bool quick = false;  // the write with quick writes on
  };
  // The closures hold references to q, ctx, regs and vals, so they may run only inside this
  // function and before ctx is freed. A nullptr becomes an empty std::function, which the loop
  // below tests.
  const Op ops[] = {
      {"RefreshRead x2, 10 regs", [&] { return read(10); }, [&] { return modbus_read_registers(ctx, 0, 10, regs) == 10; }},
      {"RefreshRead x2, 100 regs", [&] { return read(100); }, [&] { return modbus_read_registers(ctx, 0, 100, regs) == 100; }},
      {"WriteReg", [&] { return q.WriteReg(1, 200, 5) == 2; }, [&] { return modbus_write_register(ctx, 200, 5) == 1; }},
      {"WriteRegs, 4 regs", [&] { return q.WriteRegs(1, 200, 4, vals) == 2; }, [&] { return modbus_write_registers(ctx, 200, 4, vals) == 4; }},
      {"UpdateRegs, 4 regs", [&] { return q.UpdateRegs(1, 200, 4) == 2; }, nullptr},
      {"WriteULong", [&] { return q.WriteULong(1, 200, 0x12345678u) == 2; }, nullptr},
      {"WriteFloat", [&] { return q.WriteFloat(1, 200, 1.5f) == 2; }, nullptr},
      {"WriteDouble", [&] { return q.WriteDouble(1, 200, 2.25) == 2; }, nullptr},
      {"WriteBit", [&] { return q.WriteBit(1, 200, 3, 1) == 2; }, nullptr},
      {"WriteMaskReg", [&] { return q.WriteMaskReg(1, 200, 0x00F0, 0x0050) == 2; }, nullptr},
      {"WriteReg, quick", [&] { return q.WriteReg(1, 200, 5) == 2; }, nullptr, true},
      {"WriteRegs, 4 regs, quick", [&] { return q.WriteRegs(1, 200, 4, vals) == 2; }, nullptr, true},
      {"WriteFloat, quick", [&] { return q.WriteFloat(1, 200, 1.5f) == 2; }, nullptr, true},
  };
  for (const Op &op : ops) {
    set_quick_writes(q, op.quick);
    // Without quick writes in the library the quick rows would repeat the plain ones under another
    // name, so they get NAN.
    const double mine = op.quick && !kQuickWrites ? NAN : allocations_per_call(op.mine);
    r.t.add(Part::kAllocations, {std::string("heap allocations per ") + op.name + " (TCP)", mine,
                                 op.theirs ? allocations_per_call(op.theirs) : NAN, NAN, 0});
  }
  // Quick writes are a setting of the shared master state, so the last row's choice must not
  // outlast this function.
  set_quick_writes(q, false);
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  return true;
}

}  // namespace bench
