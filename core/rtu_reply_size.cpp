#include "core/rtu_reply_size.hpp"

namespace qvx {

std::size_t rtu_reply_size(std::span<const std::uint8_t, kRtuHeadSize> head) {
  const std::uint8_t fc = head[1];
  if (fc & 0x80u) return 5;  // unit, function code, exception code, CRC
  switch (fc) {
    case 1:  // coils, discrete inputs, holding and input registers,
    case 2:  // server id, read/write registers: a byte count and its bytes
    case 3:
    case 4:
    case 17:
    case 23: return 5 + std::size_t{head[2]};
    case 5:  // single and multiple writes echo address and value or count
    case 6:
    case 15:
    case 16: return 8;
    case 22: return 10;  // mask write echoes address and both masks
    default: return 0;
  }
}

}  // namespace qvx
