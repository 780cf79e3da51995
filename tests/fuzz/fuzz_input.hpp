// The layout of one fuzz input: a 6-byte preamble that picks the operation
// and how the device misbehaves, then the bytes the device sends.
//   [0] bit 0 write instead of read, bit 1 time out (not close) when the
//       bytes run out, bit 2 read function code 4, bits 4-7 most bytes per read
//   [1..2] first register, [3..4] register count (folded, see below)
//   [5] offset at which one wait times out, 0xFF none
#pragma once

#include <cstdint>

#include "core/master_state.hpp"
#include "fake_device.hpp"
#include "oracle.hpp"

namespace qvx::fuzz {

struct Input {
  bool write;
  std::uint8_t read_fc;
  std::uint16_t start;
  std::uint16_t count;  // reads: 0..599 (past the reply area), writes: 0..129
  DeviceScript device;
};

inline bool parse_input(const std::uint8_t *data, std::size_t size, Input *in) {
  if (size < 6) return false;
  in->write = data[0] & 1;
  in->read_fc = (data[0] & 4) ? 4 : 3;
  in->start = be16(data + 1);
  in->count = static_cast<std::uint16_t>(be16(data + 3) % (in->write ? 130 : 600));
  in->device.bytes = {data + 6, size - 6};
  in->device.chunk = data[0] >> 4;
  in->device.stall_at = data[5] == 0xFF ? SIZE_MAX : data[5];
  in->device.stall_at_end = data[0] & 2;
  return true;
}

// Register bytes a write sends: any pattern will do, the reply is judged.
inline const std::uint8_t *write_values() {
  static std::uint8_t v[2 * 130];
  for (std::size_t i = 0; i < sizeof v; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// One fuzz input from start to end: a fresh script, `connect` (which says
// whether the link came up), then the reads or the writes it asks for.
template <class Connect, class Reads, class Writes>
int run_input(const std::uint8_t *data, std::size_t size, Connect connect, Reads reads, Writes writes) {
  static const bool ready = (shadow_set_up(), true);
  (void)ready;
  Input in{};
  if (!parse_input(data, size, &in)) return 0;
  disconnect();
  script(in.device);
  if (!connect(in)) fail("connect failed");
  if (in.write) writes(in);
  else reads(in);
  disconnect();
  return 0;
}

}  // namespace qvx::fuzz
