#include "core/mbap_frame.hpp"

#include <algorithm>
#include <cstring>

#include "core/pdu.hpp"
#include "platform/platform.hpp"

namespace qvx {

QVX_HOT std::size_t build_tcp_request(std::span<std::uint8_t> out, std::uint8_t unit,
                                      std::span<const std::uint8_t> pdu, std::uint16_t tid) {
  const std::size_t n = pdu.size() + kMbapHeaderSize;
  if (pdu.size() > kMbapMaxPdu || n > out.size()) return 0;
  out[0] = static_cast<std::uint8_t>(tid >> 8);
  out[1] = static_cast<std::uint8_t>(tid);
  std::fill_n(out.data() + 2, 3, std::uint8_t{0});  // protocol id 0, the length's high byte
  out[5] = static_cast<std::uint8_t>(1 + pdu.size());
  out[6] = unit;
  std::memcpy(out.data() + kMbapHeaderSize, pdu.data(), pdu.size());
  return n;
}

QVX_HOT int mbap_remaining(std::span<const std::uint8_t> header, std::size_t cap) {
  if (header.size() < kMbapHeaderSize) return -1;
  const std::size_t length = (std::size_t{header[4]} << 8) | header[5];
  // The length counts the unit identifier and the PDU; a PDU has at least a
  // function code and at most the protocol's 253 bytes. Any other length
  // cannot start a frame: the stream is broken.
  if (length < 2 || length > 1 + kMaxPdu || 6 + length > cap) return -1;
  return static_cast<int>(length - 1);
}

}  // namespace qvx
