/*
 * Lays out request PDUs byte by byte in a buffer the caller provides. Each builder puts the
 * function code at offset 0 and its 16-bit fields high byte first; those with a variable payload
 * return the PDU length, the fixed-size ones return nothing. Counts and buffer sizes are the
 * caller's to bound beforehand.
 */
#include "core/pdu.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "platform/platform.hpp"

namespace qvx {

QVX_HOT void build_read_pdu(std::uint8_t out[kReadPduSize], std::uint8_t fc, std::uint16_t start,
                            std::uint16_t count) {
  out[0] = fc;
  put_be16(out + 1, start);
  put_be16(out + 3, count);
}

std::size_t build_write_pdu(std::uint8_t *out, std::uint16_t numreg, const std::uint8_t *values,
                            std::uint16_t regscnt, bool multiple) {
  put_be16(out + 1, numreg);
  // Raises 0 to 1 so that the count field and the byte count agree on one register.
  if (multiple && regscnt == 0) regscnt = 1;
  if (regscnt <= 1 && !multiple) {
    out[0] = 6;
    out[3] = values[0];
    out[4] = values[1];
    return 5;
  }
  out[0] = 16;
  put_be16(out + 3, regscnt);
  const std::size_t bytes = std::size_t{regscnt} * 2;
  // One byte holds this: 127 registers give 254, but 128 would give 256 and be stored as 0.
  out[5] = static_cast<std::uint8_t>(bytes);
  std::memcpy(out + 6, values, bytes);
  return 6 + bytes;
}

void build_write_coil_pdu(std::uint8_t out[kWriteCoilPduSize], std::uint16_t n, std::uint8_t v) {
  out[0] = kFcWriteCoil;
  put_be16(out + 1, n);
  out[3] = v ? 0xFF : 0x00;
  out[4] = 0x00;
}

std::size_t build_write_coils_pdu(std::uint8_t *out, std::uint16_t start, std::uint16_t count,
                                  const std::uint8_t *bits) {
  // Rounds up to whole bytes: 10 bits give 17 / 8 = 2.
  const std::size_t bytes = (std::size_t{count} + 7) / 8;
  out[0] = kFcWriteCoils;
  put_be16(out + 1, start);
  put_be16(out + 3, count);
  out[5] = static_cast<std::uint8_t>(bytes);
  std::memcpy(out + 6, bits, bytes);
  // For 10 bits the last byte is out[7] and the mask 0x03. A multiple of 8 must skip this, as its
  // mask would be 0 and wipe eight valid bits.
  if (count % 8 != 0) out[5 + bytes] &= static_cast<std::uint8_t>((1u << (count % 8)) - 1);
  return 6 + bytes;
}

void build_mask_write_pdu(std::uint8_t out[kMaskWritePduSize], std::uint16_t numreg, std::uint16_t andmask,
                          std::uint16_t ormask) {
  out[0] = kFcMaskWrite;
  put_be16(out + 1, numreg);
  put_be16(out + 3, andmask);
  put_be16(out + 5, ormask);
}

std::size_t build_read_write_pdu(std::uint8_t *out, std::uint16_t rstart, std::uint16_t rcount,
                                 std::uint16_t wstart, std::uint16_t wcount, const std::uint8_t *values) {
  const std::size_t bytes = std::size_t{wcount} * 2;
  out[0] = kFcReadWrite;
  put_be16(out + 1, rstart);
  put_be16(out + 3, rcount);
  put_be16(out + 5, wstart);
  put_be16(out + 7, wcount);
  out[9] = static_cast<std::uint8_t>(bytes);
  std::memcpy(out + 10, values, bytes);
  return 10 + bytes;
}

void build_device_id_pdu(std::uint8_t out[kDeviceIdPduSize], std::uint8_t code, std::uint8_t object) {
  out[0] = kFcDeviceId;
  out[1] = kMeiDeviceId;
  out[2] = code;
  out[3] = object;
}

}  // namespace qvx
