#include "core/pdu.hpp"

#include <cstring>

#include "core/byte_order.hpp"

namespace qvx {

void build_read_pdu(std::uint8_t out[kReadPduSize], std::uint8_t fc, std::uint16_t start,
                    std::uint16_t count) {
  out[0] = fc;
  put_be16(out + 1, start);
  put_be16(out + 3, count);
}

std::size_t build_write_pdu(std::uint8_t *out, std::uint16_t numreg, const std::uint8_t *values,
                            std::uint16_t regscnt) {
  put_be16(out + 1, numreg);
  if (regscnt <= 1) {
    out[0] = 6;
    out[3] = values[0];
    out[4] = values[1];
    return 5;
  }
  out[0] = 16;
  put_be16(out + 3, regscnt);
  const std::size_t bytes = std::size_t{regscnt} * 2;
  out[5] = static_cast<std::uint8_t>(bytes);
  std::memcpy(out + 6, values, bytes);
  return 6 + bytes;
}

}  // namespace qvx
