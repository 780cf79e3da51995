// The request PDUs of reads (function code 3/4) and writes (6 and 16), and
// the size of the reply a read asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx {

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
// `values`), else 16 with the 2 * regscnt register bytes. `out` holds at least
// 6 + 2 * regscnt bytes. Returns the PDU length.
std::size_t build_write_pdu(std::uint8_t *out, std::uint16_t numreg, const std::uint8_t *values,
                            std::uint16_t regscnt);

}  // namespace qvx
