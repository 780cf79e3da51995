// Fuzz target: everything a device on the serial line can send in reply to
// reads and writes, through the real read cycle, write transaction and
// serial link. One port read delivers at most `chunk` bytes, so replies can
// also be split across calls the way a slow device splits them.
#include "core/master_state.hpp"
#include "fuzz_input.hpp"
#include "links/connect.hpp"
#include "transactions/read_cycle.hpp"
#include "transactions/write_transaction.hpp"

using namespace qvx;
using namespace qvx::fuzz;

namespace {

std::span<const std::uint8_t> since(const Input &in, std::size_t from) {
  return in.device.bytes.subspan(from, delivered() - from);
}

void reads(const Input &in) {
  const std::uint16_t words = in.count == 1 ? 2 : in.count;
  for (int call = 0; call < 16; ++call) {
    if (master.mbstate == 0 && exhausted()) return;
    const std::uint16_t phase = master.mbstate;
    const std::uint8_t fc = master.CodeMBReadCmd;
    const std::size_t from = delivered();
    const std::uint16_t r = refresh_read(1, in.start, in.count);
    const std::span<const std::uint8_t> got = since(in, from);
    if (phase == 0) {
      check(r == 0 || r == 1, "a sending phase gave 2");
      check(got.empty(), "a sending phase took in bytes");
      if (r == 1) return;  // the read cannot be carried
      continue;
    }
    check(got.size() <= std::size_t{words} * 2 + 5, "read more than the reply can hold");
    const bool good = rtu_frame_ok(got, 5) && got[1] == fc;
    if (r == 2) {
      check(good, "2 for bytes that were not a well-formed reply");
      shadow_store(in.start, got.subspan(3, got.size() - 5));
    } else {
      check(!good, "a well-formed reply was not taken");
      check(master.CodeMBReadCmd != fc, "a refused reply kept the function code");
    }
    check(master.mbstate == 0, "a collecting phase left the read collecting");
    shadow_check("the image changed other than by the reply's registers");
  }
}

void writes(const Input &in) {
  const std::uint8_t fc = in.count <= 1 ? 6 : 16;
  for (int call = 0; call < 8 && !exhausted(); ++call) {
    const std::uint8_t read_fc = master.CodeMBReadCmd;
    const std::size_t from = delivered();
    const std::uint16_t r = WriteRegisters(1, in.start, write_values(), in.count);
    const std::span<const std::uint8_t> got = since(in, from);
    if (r == 0 && sent() == 0) return;  // refused before anything went out
    const bool valid = rtu_frame_ok(got, 3) && (got[1] & 0x7F) == fc;
    const std::uint16_t want = !valid ? 0 : (got[1] & 0x80) ? 1 : 2;
    check(r == want, "a write reply was judged wrongly");
    check(master.mbstate == 0 && master.CodeMBReadCmd == read_fc, "a write changed the read cycle");
    shadow_check("a write changed the image");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto connect = [](const Input &in) {
    if (links::connect_port_path("/dev/fuzz", 9600) != 1) return false;
    master.CodeMBReadCmd = in.read_fc;
    return true;
  };
  return run_input(data, size, connect, reads, writes);
}
