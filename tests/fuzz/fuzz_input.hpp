// The layout of one fuzz input: one byte that sets how the device
// misbehaves, then operations, each a header and the device's bytes for it.
//   [0] bits 0-3 most bytes per read (0: no limit), bit 4 time out (not
//       close) when the bytes run out, bit 5 (serial line) the line
//       declared to copy every request back
//   per operation, 9 bytes:
//     [0] bit 0 write instead of read (coil writes: on instead of off),
//         bits 1-2 unit (1, 2, 17, 247), bit 3 reconnect first, bits 4-6
//         the operation (Kind below)
//     [1..2] first register or bit, [3] register or bit count
//     [4] bytes queued before the request, [5..6] bytes after it
//     [7] offset in the latter at which one wait times out (0xFF none)
//     [8] TCP: ms / 10 before each delivery of the latter (0 at once)
//   then those bytes. (The USB target reads its own per-operation records.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fake_device.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::fuzz {

using test::be16;

// What an operation does: the register read or write, or one of the rest
// of the data model.
enum class Kind : std::uint8_t { Regs, Coils, Inputs, WriteCoil, WriteCoils, MaskWrite, ReadWrite, DeviceId };

struct Op {
  Kind kind = Kind::Regs;
  bool write = false;
  bool reconnect = false;
  std::uint8_t unit = 1;
  std::uint16_t start = 0;
  std::uint16_t count = 0;
  OpScript device;
};

struct Input {
  DeviceConfig config;
  std::vector<Op> ops;
};

constexpr std::size_t kMaxOps = 16;
constexpr std::uint8_t kUnits[] = {1, 2, 17, 247};

inline bool parse_input(std::span<const std::uint8_t> in, bool tcp, Input *out) {
  if (in.empty()) return false;
  out->config = {std::size_t{in[0] & 0x0Fu}, (in[0] & 0x10) != 0, tcp};
  out->ops.clear();
  std::size_t p = 1;
  while (in.size() - p >= 9 && out->ops.size() < kMaxOps) {
    const std::uint8_t *h = in.data() + p;
    Op op;
    op.kind = static_cast<Kind>((h[0] >> 4) & 7);
    op.write = h[0] & 1;
    op.unit = kUnits[(h[0] >> 1) & 3];
    op.reconnect = h[0] & 8;
    op.start = be16(h + 1);
    op.count = h[3];
    p += 9;
    std::size_t pre = h[4];
    if (pre > in.size() - p) pre = in.size() - p;
    op.device.pre = in.subspan(p, pre);
    p += pre;
    std::size_t post = be16(h + 5);
    if (post > in.size() - p) post = in.size() - p;
    op.device.post = in.subspan(p, post);
    p += post;
    op.device.stall = h[7] == 0xFF ? SIZE_MAX : h[7];
    op.device.gap_ms = std::uint32_t{h[8]} * 10;
    out->ops.push_back(op);
  }
  return !out->ops.empty();
}

// Register bytes a write sends: any pattern will do, the reply is judged.
inline std::span<const std::uint16_t> write_words() {
  static const std::vector<std::uint16_t> v = [] {
    std::vector<std::uint16_t> w(256);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::uint16_t>(0x0101 * i + 7);
    return w;
  }();
  return v;
}
inline std::vector<std::uint8_t> write_bytes(std::uint16_t count) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t i = 0; i < (count == 0 ? 1 : count); ++i) {
    b.push_back(static_cast<std::uint8_t>(write_words()[i] >> 8));
    b.push_back(static_cast<std::uint8_t>(write_words()[i]));
  }
  return b;
}

}  // namespace qvx::fuzz
