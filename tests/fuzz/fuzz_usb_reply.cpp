// Fuzz target: every report the USB HID device can send in reply to reads
// and writes, through the real read cycle, write transaction and USB link.
// A read stores, per chunk, exactly the registers whose two bytes arrived.
#include <algorithm>

#include "core/master_state.hpp"
#include "fuzz_input.hpp"
#include "links/connect.hpp"
#include "transactions/read_cycle.hpp"
#include "transactions/write_transaction.hpp"

using namespace qvx;
using namespace qvx::fuzz;

namespace {

constexpr std::size_t kChunkRegs = 18;

void reads(const Input &in) {
  const std::uint16_t words = in.count == 1 ? 2 : in.count;
  const bool fits = std::size_t{in.start} + words <= 65535;
  for (int call = 0; call < 8; ++call) {
    if (master.mbstate == 0 && exhausted()) return;
    const std::uint16_t phase = master.mbstate;
    forget_reports();
    const std::uint16_t r = refresh_read(1, in.start, in.count);
    const std::span<const HidReport> got = reports_read();
    if (phase == 1) {
      check(got.empty(), "a collecting phase read a report");
      check(r == 1 || r == 2, "a collecting phase gave 0");
      continue;
    }
    check(r == 0, "a sending phase did not give 0");
    const std::size_t chunks = fits ? (words + kChunkRegs - 1) / kChunkRegs : 0;
    check(got.size() == chunks, "not one reply report per chunk");
    bool stored = false;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t c = std::min(kChunkRegs, words - k * kChunkRegs);
      // Register i of the chunk is at report bytes 11 + 3i and 12 + 3i.
      const std::size_t whole = got[k].size >= 13 ? std::min(c, (got[k].size - 13) / 3 + 1) : 0;
      std::uint8_t regs[2 * kChunkRegs];
      for (std::size_t i = 0; i < whole; ++i) {
        regs[2 * i] = in.device.bytes[got[k].offset + 11 + 3 * i];
        regs[2 * i + 1] = in.device.bytes[got[k].offset + 12 + 3 * i];
      }
      shadow_store(static_cast<std::uint16_t>(in.start + k * kChunkRegs), {regs, 2 * whole});
      stored = stored || whole > 0;
    }
    shadow_check("the image changed other than by the reports' registers");
    const std::uint16_t collected = refresh_read(1, in.start, in.count);
    check(collected == (stored ? 2 : 1), "the collecting phase misreported the read");
  }
}

void writes(const Input &in) {
  for (int call = 0; call < 8 && !exhausted(); ++call) {
    const std::uint8_t read_fc = master.CodeMBReadCmd;
    const std::uint16_t phase = master.mbstate;
    forget_reports();
    const std::uint16_t r = WriteRegisters(1, in.start, write_values(), in.count);
    const std::span<const HidReport> got = reports_read();
    if (in.count > 127) {
      check(r == 0 && got.empty(), "a write too long for one transaction went out");
      return;
    }
    const std::size_t chunks = in.count == 0 ? 1 : (in.count + 1u) / 2u;
    const bool all = got.size() == chunks &&
                     std::all_of(got.begin(), got.end(), [](const HidReport &h) { return h.size > 0; });
    check(r == (all ? 2 : 0), "a write was judged wrongly");
    check(all || (!got.empty() && got.back().size == 0), "a write went on after a chunk got no reply");
    check(master.mbstate == phase && master.CodeMBReadCmd == read_fc, "a write changed the read cycle");
    shadow_check("a write changed the image");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  return run_input(data, size, [](const Input &) { return links::connect_usb() == 1; }, reads, writes);
}
