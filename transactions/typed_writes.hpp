// The typed device writes: each turns its value into register bytes in the
// configured word order and makes one write transaction. None stores into
// the register image.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

std::uint16_t write_reg(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t rval);
std::uint16_t write_regs(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t regscnt,
                         const std::uint16_t *prvals);
std::uint16_t update_regs(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t regscnt);
std::uint16_t write_ulong(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint32_t uval);
std::uint16_t write_double_bits(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint64_t bits);
std::uint16_t write_bit(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint8_t numbit, std::uint8_t bval);
std::uint16_t write_mask_reg(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t mask,
                             std::uint16_t rval);

}  // namespace qvx
