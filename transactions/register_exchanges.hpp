// Register operations the device carries out itself: the masked write of
// one register (function code 22) and a read and a write in one exchange
// (23), whose read part goes into the register image.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

// 2 acknowledged with the exact echo, 1 an exception or no acknowledgement,
// 0 nothing sent.
std::uint16_t write_mask_reg_device(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t andmask,
                                    std::uint16_t ormask);

// Writes `wcount` registers from `prvals` (host order) at `wstart` and reads
// `rcount` from `rstart` into the image: 2 stored, 1 an exception or no
// usable reply (the image unchanged), 0 nothing sent.
std::uint16_t read_write_regs(MasterState &m, std::uint8_t adr, std::uint16_t rstart, std::uint16_t rcount, std::uint16_t wstart,
                              std::uint16_t wcount, const std::uint16_t *prvals);

}  // namespace qvx
