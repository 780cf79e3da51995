/*
 * Times writes of one and of ten registers, paced and quick, and adds their rows to the table. A
 * nonzero port means TCP with a raw writer as the floor; port 0 means a serial line, whose floor
 * is computed from the byte time. A failed write, or a block that did not land, returns false
 * before that size adds its rows.
 */
#include <cstdio>

#include "quick_writes.hpp"
#include "rounds.hpp"
#include "run.hpp"

namespace bench {

bool write_rows(Run &r, const std::string &link, modbus_t *ctx, std::uint16_t port, double byte_us) {
  const bool tcp = port != 0;
  // A paced write takes 100 ms: it takes part in every k-th turn only.
  const int every = tcp ? r.n(60, 10) : r.n(10, 2);
  const Plan plan{every, r.n(5, 2), tcp ? r.n(600, 10) : r.n(100, 2), false};
  const double scale = tcp ? 1 : 1000;
  const char *unit = tcp ? " us" : " ms";
  const int decimals = tcp ? 1 : 2;
  for (std::uint16_t count : {1, 10}) {
    // Each contender writes a block of its own, checked afterwards.
    auto paced = quorvex_writer(200, count, false);
    // The blocks start 20 registers apart, so writes of ten cannot overlap and each check sees its
    // own contender's values.
    auto quick = quorvex_writer(220, count, true);
    auto theirs = libmodbus_writer(ctx, 240, count);
    auto raw = tcp ? raw_tcp_writer(port, 260, count) : nullptr;
    if (tcp && !raw) return false;
    // This order fixes the indexes into m.time below: paced 0, libmodbus 1, quick 2 when it takes
    // part, and raw last.
    std::vector<Contender> cs = {{paced.get(), every}, {theirs.get()}};
    if (kQuickWrites) cs.push_back({quick.get()});
    if (raw) cs.push_back({raw.get()});
    Measured m;
    const bool ok = run_rounds(cs, plan, m) && paced->landed(ctx) && theirs->landed(ctx) &&
                    (!kQuickWrites || quick->landed(ctx)) && (!raw || raw->landed(ctx));
    if (!ok) {
      std::fprintf(stderr, "bench: a write of %u registers over %s failed\n", count, link.c_str());
      return false;
    }
    // RTU: request (8 bytes for one register, 9 + 2 per register for
    // several) and the 8-byte acknowledgement on the line.
    const Series line = Series::constant((count == 1 ? 16.0 : 17.0 + 2.0 * count) * byte_us,
                                         static_cast<std::size_t>(plan.rounds));
    // raw was added last, so back() is its series with or without quick writes. On a serial line
    // ten registers cost 17 + 20 = 37 byte times.
    const Series *floor = raw ? &m.time.back() : &line;
    // Without quick writes, index 2 would be the raw writer or past the end; nullptr prints "-"
    // instead.
    const Series *q = kQuickWrites ? &m.time[2] : nullptr;
    const std::string what = (count == 1 ? "WriteReg" : "WriteRegs(10)") + std::string(", ") + link;
    r.t.add(Part::kWrites, timed_row(what + ", paced, median" + unit, &Samples::median, &m.time[0], &m.time[1],
                                     floor, scale, decimals));
    r.t.add(Part::kWrites, timed_row(what + ", quick, median" + unit, &Samples::median, q, &m.time[1], floor,
                                     scale, decimals));
    r.t.add(Part::kWrites,
            timed_row(what + ", quick, p99" + unit, &Samples::p99, q, &m.time[1], floor, scale, decimals));
    if (count == 1) {
      const int polls = tcp ? r.n(1000, 20) : r.n(100, 5);
      // Paced writes are slow, so far fewer are counted here than for the quick row.
      r.syscall_row("system calls per WriteReg, paced (" + link + ")", paced.get(), theirs.get(), raw.get(),
                    r.n(5, 1), 2);
      r.syscall_row("system calls per WriteReg, quick (" + link + ")", kQuickWrites ? quick.get() : nullptr,
                    theirs.get(), raw.get(), polls, 2);
    }
  }
  QuorvexNET::Quorvex q;
  set_quick_writes(q, false);  // the library's default again for what follows
  return true;
}

}  // namespace bench
