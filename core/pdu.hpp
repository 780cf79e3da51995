// The request PDUs of every function code the master sends: register reads
// (3/4) and writes (6, 16), bit reads (1, 2) and writes (5, 15), the
// device's own mask write (22), read/write in one exchange (23) and device
// identification (43 / 14); and the size of the reply a read asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx {

// The protocol's largest PDU: a frame never carries more.
inline constexpr std::size_t kMaxPdu = 253;

inline constexpr std::size_t kReadPduSize = 5;
// Registers one write can carry: the byte-count field (8 bits) holds 2 x 127.
inline constexpr std::uint16_t kMaxWriteRegs = 127;
inline constexpr std::size_t kMaxWritePdu = 6 + 2 * kMaxWriteRegs;

// PDU bytes of a read's normal reply: function code, byte count, registers.
constexpr std::size_t read_reply_pdu_size(std::uint16_t count) { return 2 + std::size_t{count} * 2; }

// fc, first register, register count; all high byte first.
void build_read_pdu(std::uint8_t out[kReadPduSize], std::uint8_t fc, std::uint16_t start,
                    std::uint16_t count);

// Function code 6 when regscnt is 0 or 1 (value from the first two bytes of
// `values`), else 16 with the 2 * regscnt register bytes; with `multiple`,
// 16 for one register too (regscnt 0 or 1: a count of 1). `out` holds at
// least 6 + 2 * max(regscnt, 1) bytes. Returns the PDU length.
std::size_t build_write_pdu(std::uint8_t *out, std::uint16_t numreg, const std::uint8_t *values,
                            std::uint16_t regscnt, bool multiple = false);

// ---- the rest of the data model ----

inline constexpr std::uint8_t kFcReadCoils = 1;
inline constexpr std::uint8_t kFcReadInputs = 2;
inline constexpr std::uint8_t kFcWriteCoil = 5;
inline constexpr std::uint8_t kFcWriteCoils = 15;
inline constexpr std::uint8_t kFcMaskWrite = 22;
inline constexpr std::uint8_t kFcReadWrite = 23;
inline constexpr std::uint8_t kFcDeviceId = 43;
inline constexpr std::uint8_t kFcServerId = 17;
inline constexpr std::uint8_t kMeiDeviceId = 0x0E;  // the MEI type of device identification

// Quantities the protocol allows in one request.
inline constexpr std::uint16_t kMaxReadBits = 2000;
inline constexpr std::uint16_t kMaxWriteBits = 1968;
inline constexpr std::uint16_t kMaxReadWriteReads = 125;
inline constexpr std::uint16_t kMaxReadWriteWrites = 121;

inline constexpr std::size_t kWriteCoilPduSize = 5;
inline constexpr std::size_t kMaskWritePduSize = 7;
inline constexpr std::size_t kDeviceIdPduSize = 4;
inline constexpr std::size_t kMaxWriteCoilsPdu = 6 + (kMaxWriteBits + 7) / 8;
inline constexpr std::size_t kMaxReadWritePdu = 10 + 2 * kMaxReadWriteWrites;

// The function codes a broadcast may carry: the writes, which no device
// answers when they go to every device. Anything that reads needs a reply.
constexpr bool may_broadcast(std::uint8_t fc) {
  return fc == kFcWriteCoil || fc == 6 || fc == kFcWriteCoils || fc == 16 || fc == kFcMaskWrite;
}

// The three reads, each with its own two-call cycle.
enum class ReadKind : std::uint8_t { Regs, Coils, Inputs };
inline constexpr std::size_t kReadKinds = 3;
constexpr std::uint8_t read_kind_bit(ReadKind k) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k)); }
// The read a reply's function code (exception bit aside) belongs to: a
// read_kind_bit, or 0 for any other function code.
constexpr std::uint8_t read_kind_bit_of(std::uint8_t fc) {
  switch (fc & 0x7Fu) {
    case 3:
    case 4: return read_kind_bit(ReadKind::Regs);
    case kFcReadCoils: return read_kind_bit(ReadKind::Coils);
    case kFcReadInputs: return read_kind_bit(ReadKind::Inputs);
    default: return 0;
  }
}

// The read a read request's function code belongs to.
constexpr ReadKind read_kind_of(std::uint8_t fc) {
  switch (fc & 0x7Fu) {
    case kFcReadCoils: return ReadKind::Coils;
    case kFcReadInputs: return ReadKind::Inputs;
    default: return ReadKind::Regs;
  }
}

// PDU bytes of the normal reply to a read with function code `fc` of
// `count` registers or bits.
constexpr std::size_t reply_pdu_size(std::uint8_t fc, std::uint16_t count) {
  return fc == kFcReadCoils || fc == kFcReadInputs ? 2 + (std::size_t{count} + 7) / 8 : read_reply_pdu_size(count);
}

// fc 5: the coil `n`, 0xFF00 for on (v nonzero), 0x0000 for off.
void build_write_coil_pdu(std::uint8_t out[kWriteCoilPduSize], std::uint16_t n, std::uint8_t v);

// fc 15: `count` bits packed LSB first from `bits` (ceil(count / 8) bytes);
// the unused high bits of the last byte go out as 0. Returns the length.
std::size_t build_write_coils_pdu(std::uint8_t *out, std::uint16_t start, std::uint16_t count,
                                  const std::uint8_t *bits);

// fc 22: the device sets the register to (value AND andmask) OR (ormask AND NOT andmask).
void build_mask_write_pdu(std::uint8_t out[kMaskWritePduSize], std::uint16_t numreg, std::uint16_t andmask,
                          std::uint16_t ormask);

// fc 23: read `rcount` registers from `rstart` and write `wcount` from
// `wstart` (register bytes, high byte first). Returns the length.
std::size_t build_read_write_pdu(std::uint8_t *out, std::uint16_t rstart, std::uint16_t rcount,
                                 std::uint16_t wstart, std::uint16_t wcount, const std::uint8_t *values);

// fc 43 / 14: read device identification `code` (1 basic, 2 regular,
// 3 extended) from object `object` on.
void build_device_id_pdu(std::uint8_t out[kDeviceIdPduSize], std::uint8_t code, std::uint8_t object);

}  // namespace qvx
