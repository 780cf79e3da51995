// Fuzz target: every report the USB HID device can send in reply to reads
// and writes of any block, through the public class, with reports that come
// too late still waiting when the next request goes out. A read stores, per
// chunk, exactly the registers whose two bytes arrived in that chunk's own
// reply; no request goes out while a report is waiting unread.
//
// The operations of the rest of the data model, which the reports cannot
// carry, send nothing and are refused.
//
// Input: one byte (ignored), then per operation 6 bytes: [0] bit 0 write,
// bit 3 reconnect first, bits 4-6 the operation (fuzz_input.hpp's Kind);
// [1..2] first register; [3] count; [4..5] length of the report records that
// follow (see fake_device.hpp).
#include <algorithm>

#include "data_model_ops.hpp"
#include "fuzz_input.hpp"
#include "oracle.hpp"

using namespace qvx;
using namespace qvx::fuzz;

namespace {

constexpr std::size_t kChunkRegs = 18;
constexpr std::size_t kImageWords = 65535;

QuorvexNET::Quorvex q;

struct UsbOp {
  Kind kind;
  bool write, reconnect;
  std::uint16_t start, count;
  std::span<const std::uint8_t> records;
};

void no_request_over_a_waiting_report() {
  check(hid_requests_over_waiting() == 0, "a request went out while an earlier report was still waiting");
}

void read_op(const UsbOp &op) {
  const std::size_t words = op.count == 1 ? 2 : op.count;
  const bool fits = std::size_t{op.start} + words <= kImageWords;
  begin_call();
  check(q.RefreshRead(1, op.start, op.count) == 0, "a sending phase did not give 0");
  no_request_over_a_waiting_report();
  const std::span<const HidReply> got = hid_replies();
  const std::size_t chunks = fits ? (words + kChunkRegs - 1) / kChunkRegs : 0;
  check(got.size() == chunks, "not one reply read per chunk");
  bool stored = false;
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::size_t c = std::min(kChunkRegs, words - k * kChunkRegs);
    // Register i of the chunk is at report bytes 11 + 3i and 12 + 3i.
    const std::size_t whole = got[k].size >= 13 ? std::min(c, (got[k].size - 13) / 3 + 1) : 0;
    std::uint8_t regs[2 * kChunkRegs];
    for (std::size_t i = 0; i < whole; ++i) {
      regs[2 * i] = got[k].data[11 + 3 * i];
      regs[2 * i + 1] = got[k].data[12 + 3 * i];
    }
    shadow_store(static_cast<std::uint16_t>(op.start + k * kChunkRegs), {regs, 2 * whole});
    stored = stored || whole > 0;
  }
  shadow_check("the image changed other than by the reports' registers");
  const std::uint16_t collected = q.RefreshRead(1, op.start, op.count);
  check(collected == (stored ? 2 : 1), "the collecting phase misreported the read");
}

void write_op(const UsbOp &op) {
  const std::uint16_t r = q.WriteRegs(1, op.start, op.count, write_words().data());
  const std::span<const HidReply> got = hid_replies();
  shadow_check("a write changed the image");
  if (op.count == 0 || op.count > 127) {
    check(r == 0 && got.empty(), "a write that cannot be framed went out");
    return;
  }
  no_request_over_a_waiting_report();
  const std::size_t chunks = (op.count + 1u) / 2u;
  const bool all = got.size() == chunks &&
                   std::all_of(got.begin(), got.end(), [](const HidReply &h) { return h.size > 0; });
  check(r == (all ? 2 : 0), "a write was judged wrongly");
  check(all || (!got.empty() && got.back().size == 0), "a write went on after a chunk got no reply");
}

void refused_op(const UsbOp &u) {
  Op op;
  op.kind = u.kind;
  op.write = u.write;
  op.start = u.start;
  op.count = u.count;
  char text[64] = "#";
  begin_call();
  const std::uint16_t r = is_bit_read(op) ? refresh_bits(q, op) : run_exchange(q, op, text);
  check(call_log().sent.empty(), "the USB link sent a request its reports cannot carry");
  check(r == (is_bit_read(op) ? 1 : 0), "a refused operation did not give its refusal's result");
  check(q.LastReason() == static_cast<std::uint8_t>(QuorvexNET::Reason::Refused), "a refusal did not say Refused");
  check(op.kind != Kind::DeviceId || text[0] == '\0', "a refused device identification left text");
  shadow_check("a refused operation changed an image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  fresh_master();
  reset_device({});
  check(q.ConnectUSB() == 1, "connect failed");
  std::size_t p = 1;
  for (std::size_t n = 0; n < kMaxOps && size - p >= 6; ++n) {
    const std::uint8_t *h = data + p;
    p += 6;
    std::size_t len = be16(h + 4);
    if (len > size - p) len = size - p;
    const UsbOp op{static_cast<Kind>((h[0] >> 4) & 7), (h[0] & 1) != 0, (h[0] & 8) != 0, be16(h + 1), h[3],
                   {data + p, len}};
    p += len;
    begin_hid_op(op.records);
    if (op.reconnect) check(q.ConnectUSB() == 1, "connect failed");
    if (op.kind != Kind::Regs) refused_op(op);
    else if (op.write) write_op(op);
    else read_op(op);
  }
  q.Disconnect();
  return 0;
}
