#include "core/rtu_frame.hpp"

#include <cstring>

#include "core/crc.hpp"

namespace qvx {

std::size_t build_rtu_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu) {
  const std::size_t n = pdu.size() + kRtuOverhead;
  if (n > out.size()) return 0;
  out[0] = unit;
  std::memcpy(out.data() + 1, pdu.data(), pdu.size());
  const std::uint16_t crc = CalculateModbusCRC(out.data(), static_cast<std::int32_t>(pdu.size() + 1));
  out[pdu.size() + 1] = static_cast<std::uint8_t>(crc);
  out[pdu.size() + 2] = static_cast<std::uint8_t>(crc >> 8);
  return n;
}

RtuFrame open_rtu_frame(std::span<std::uint8_t> frame) {
  if (frame.empty()) return {Verdict::NoReply};
  if (frame.size() < kRtuOverhead + 1) return {Verdict::BadLength};
  if (CheckData(frame.data(), static_cast<std::int32_t>(frame.size())) != 1) return {Verdict::BadCrc};
  return {Verdict::Accepted, frame[0], frame.subspan(1, frame.size() - kRtuOverhead)};
}

}  // namespace qvx
