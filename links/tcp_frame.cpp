#include "links/tcp_frame.hpp"

#include <algorithm>

#include "core/envelope.hpp"

namespace qvx::links {

int mbap_remaining(std::span<const std::uint8_t> header, std::size_t cap) {
  if (header.size() < kTcpHeaderSize) return -1;
  const std::size_t length = (std::size_t{header[4]} << 8) | header[5];
  // The length counts the unit identifier and the PDU; a PDU has at least a
  // function code.
  if (length < 2 || 6 + length > cap) return -1;
  return static_cast<int>(length - 1);
}

CollectResult tcp_judge_read(std::span<std::uint8_t> frame, std::uint8_t fc, std::uint16_t count) {
  // Function code and byte count, then at least one register byte: a reply
  // that carries no value is no answer to a read.
  if (!answers(frame, kTcpFcOffset, fc) || (frame[kTcpFcOffset] & 0x80u) || frame.size() < 10)
    return {Collect::Rejected};
  std::span<std::uint8_t> regs = frame.subspan(9);
  return {Collect::Accepted, regs.first(std::min<std::size_t>(regs.size(), std::size_t{count} * 2))};
}

std::uint16_t tcp_judge_write(std::span<const std::uint8_t> frame, std::uint8_t fc) {
  if (!answers(frame, kTcpFcOffset, fc) || (frame[kTcpFcOffset] & 0x80u)) return 1;
  // An acknowledgement echoes the register and the value or count.
  return frame.size() >= kTcpHeaderSize + 5 ? 2 : 1;
}

}  // namespace qvx::links
