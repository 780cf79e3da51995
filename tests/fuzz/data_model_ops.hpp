// The operations of the rest of the data model as the fuzz targets run
// them: the library's call for an input operation, and what the oracle
// takes its request to be. Coils and discrete inputs are read by their own
// two calls; the others are one call each.
#pragma once

#include <cstdint>
#include <span>

#include "fake_device.hpp"
#include "fuzz_input.hpp"
#include "quorvex/quorvex.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::fuzz {

inline bool is_bit_read(const Op &op) { return op.kind == Kind::Coils || op.kind == Kind::Inputs; }
inline bool is_exchange(const Op &op) { return op.kind >= Kind::WriteCoil; }

// Bits a coils write sends: any pattern will do.
inline std::span<const std::uint8_t> write_bit_bytes() {
  static const std::uint8_t b[32] = {0xA5, 0x3C, 0x0F, 0xF0, 0x81, 0x7E, 0x55, 0xAA, 0x01, 0x80, 0xFF, 0x00,
                                     0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44,
                                     0x66, 0x77, 0x88, 0x99, 0xCC, 0xDD, 0xEE, 0x5A};
  return b;
}
// The masks of a mask write, and the write part of a read/write, from the op.
inline std::uint16_t and_mask(const Op &op) { return static_cast<std::uint16_t>(op.start * 3u + 0x0F0Fu); }
inline std::uint16_t or_mask(const Op &op) { return static_cast<std::uint16_t>(~op.start); }
inline std::uint16_t rw_wstart(const Op &op) { return static_cast<std::uint16_t>(op.start ^ 0x0100u); }
inline std::uint16_t rw_wcount(const Op &op) { return static_cast<std::uint16_t>((op.count & 7u) + 1u); }

inline std::uint16_t refresh_bits(QuorvexNET::Quorvex &q, const Op &op) {
  return op.kind == Kind::Coils ? q.RefreshCoils(op.unit, op.start, op.count)
                                : q.RefreshInputs(op.unit, op.start, op.count);
}

// One call of an exchange; `id` takes a device identification.
inline std::uint16_t run_exchange(QuorvexNET::Quorvex &q, const Op &op, std::span<char> id) {
  switch (op.kind) {
    case Kind::WriteCoil: return q.WriteCoil(op.unit, op.start, op.write ? 1 : 0);
    case Kind::WriteCoils: return q.WriteCoils(op.unit, op.start, op.count, write_bit_bytes().data());
    case Kind::MaskWrite: return q.WriteMaskRegDevice(op.unit, op.start, and_mask(op), or_mask(op));
    case Kind::ReadWrite:
      return q.ReadWriteRegs(op.unit, op.start, op.count, rw_wstart(op), rw_wcount(op), write_words().data());
    default: return q.ReadDeviceId(op.unit, id.data(), static_cast<std::uint16_t>(id.size()));
  }
}

// The request of a bit read or an exchange (a device identification: its first).
inline test::oracle::Asked asked_of(const Op &op, test::oracle::Link link) {
  namespace o = test::oracle;
  switch (op.kind) {
    case Kind::Coils: return o::bits(link, op.unit, 1, op.start, op.count);
    case Kind::Inputs: return o::bits(link, op.unit, 2, op.start, op.count);
    case Kind::WriteCoil: return o::write_coil(link, op.unit, op.start, op.write);
    case Kind::WriteCoils: return o::write_coils(link, op.unit, op.start, op.count, write_bit_bytes());
    case Kind::MaskWrite: return o::mask_write(link, op.unit, op.start, and_mask(op), or_mask(op));
    case Kind::ReadWrite: {
      const std::vector<std::uint8_t> w = write_bytes(rw_wcount(op));
      return o::read_write(link, op.unit, op.start, op.count, rw_wstart(op), w);
    }
    default: return o::device_id(link, op.unit, 3, 0);
  }
}

// The reason and exception code of a call decided by a reply judged `j`:
// Ok for the reply, Exception with its code, and for anything else one of
// the failures (where an envelope ends is the framing's to say: too short
// a frame may be a time-out as well as a bad frame).
inline void expect_reason(QuorvexNET::Quorvex &q, const test::oracle::Judged &j) {
  namespace o = test::oracle;
  const auto r = static_cast<QuorvexNET::Reason>(q.LastReason());
  if (j.verdict == o::Verdict::Reject) {
    check(r == QuorvexNET::Reason::BadFrame || r == QuorvexNET::Reason::Timeout || r == QuorvexNET::Reason::Closed,
          "a refused reply did not give a failure's reason");
    check(q.LastException() == 0, "an exception code without an exception reply");
    return;
  }
  check(q.LastReason() == o::reason_of(j), "the reason is not what the reply was");
  check(q.LastException() == (j.verdict == o::Verdict::Exception ? j.code : 0), "the exception code is not the reply's");
}

}  // namespace qvx::fuzz
