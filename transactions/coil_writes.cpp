#include "transactions/coil_writes.hpp"

#include "core/pdu.hpp"
#include "transactions/exchange.hpp"

namespace qvx {

// The acknowledgement of either echoes function code, address and value or count.
constexpr std::size_t kCoilEcho = 5;

std::uint16_t write_coil(MasterState &m, std::uint8_t adr, std::uint16_t n, std::uint8_t v) {
  if (may_send(m, kFcWriteCoil, true) != Reason::Ok) return 0;
  std::uint8_t pdu[kWriteCoilPduSize];
  build_write_coil_pdu(pdu, n, v);
  return echoed_write(m, adr, pdu, kCoilEcho);
}

std::uint16_t write_coils(MasterState &m, std::uint8_t adr, std::uint16_t start, std::uint16_t count, const std::uint8_t *bits) {
  // Nothing to send, more than one request carries, or past the last address.
  const bool fits = bits != nullptr && count != 0 && count <= kMaxWriteBits && std::uint32_t{start} + count <= 0x10000u;
  if (may_send(m, kFcWriteCoils, fits) != Reason::Ok) return 0;
  std::uint8_t pdu[kMaxWriteCoilsPdu];
  return echoed_write(m, adr, {pdu, build_write_coils_pdu(pdu, start, count, bits)}, kCoilEcho);
}

}  // namespace qvx
