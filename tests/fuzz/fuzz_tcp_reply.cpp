// Fuzz target: everything a Modbus TCP server can send in reply to reads and
// writes, through the real read cycle, write transaction and TCP link.
#include <cstring>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "fuzz_input.hpp"
#include "links/connect.hpp"
#include "transactions/read_cycle.hpp"
#include "transactions/write_transaction.hpp"

using namespace qvx;
using namespace qvx::fuzz;

namespace {

constexpr std::size_t kArea = 1024;

struct Segment {
  std::size_t from;
  std::span<const std::uint8_t> bytes(const Input &in) const {
    return in.device.bytes.subspan(from, delivered() - from);
  }
};

bool connected() { return master.ConnectSocket != platform::kNoSocket; }

// A dropped connection is followed by a reconnect; the bytes still to come
// are the new connection's.
bool ensure_connected() {
  if (connected()) return true;
  return links::connect_ip("127.0.0.1", 502) == 1;
}

void reads(const Input &in) {
  const std::uint16_t words = in.count == 1 ? 2 : in.count;
  for (int call = 0; call < 16; ++call) {
    if (master.mbstate == 0 && exhausted()) return;
    check(ensure_connected(), "reconnect failed");
    const std::uint16_t phase = master.mbstate;
    const std::uint8_t fc = master.CodeMBReadCmd;
    const Segment seg{delivered()};
    const std::uint16_t r = refresh_read(1, in.start, in.count);
    const std::span<const std::uint8_t> got = seg.bytes(in);
    if (phase == 0) {
      check(r == 0 || r == 1, "a sending phase gave 2");
      check(got.empty(), "a sending phase took in bytes");
      if (r == 1) return;  // the read cannot be carried; it never will be
      continue;
    }
    const auto answer = tcp_answer(got, fc, kArea);
    const bool good = tcp_read_reply_ok(answer);
    if (r == 2) {
      check(good, "2 for bytes that were not a well-formed reply");
      check(master.mbstate == 0, "stored but still collecting");
      const std::span<const std::uint8_t> regs = answer->subspan(9);
      shadow_store(in.start, regs.first(std::min<std::size_t>(regs.size(), std::size_t{words} * 2)));
    } else {
      check(!good, "a well-formed reply was not taken");
    }
    shadow_check("the image changed other than by the reply's registers");
  }
}

void writes(const Input &in) {
  const std::uint8_t fc = in.count <= 1 ? 6 : 16;
  for (int call = 0; call < 8 && !exhausted(); ++call) {
    check(ensure_connected(), "reconnect failed");
    const std::uint16_t phase = master.mbstate;
    const std::uint8_t read_fc = master.CodeMBReadCmd;
    const Segment seg{delivered()};
    const std::uint16_t r = WriteRegisters(1, in.start, write_values(), in.count);
    if (r == 2) {
      const auto answer = tcp_answer(seg.bytes(in), fc, kArea);
      check(answer && !((*answer)[7] & 0x80) && answer->size() >= 12,
            "2 for bytes that were not a write acknowledgement");
    }
    if (r == 0 && sent() == 0) return;  // refused before anything went out
    check(master.mbstate == phase && master.CodeMBReadCmd == read_fc, "a write changed the read cycle");
    shadow_check("a write changed the image");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto connect = [](const Input &in) {
    if (links::connect_ip("127.0.0.1", 502) != 1) return false;
    master.CodeMBReadCmd = in.read_fc;
    return true;
  };
  return run_input(data, size, connect, reads, writes);
}
