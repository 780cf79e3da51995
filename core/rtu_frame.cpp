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

namespace {

// Read device identification (43 / 14): unit, function code, MEI type,
// code, conformity level, more follows, next object, object count, then
// each object's id, length and value, then the CRC.
std::size_t device_id_frame_length(std::span<const std::uint8_t> head, std::size_t otherwise) {
  constexpr std::size_t kHead = 8;
  if (head.size() < 3) return 3;
  if (head[2] != 0x0E) return otherwise;  // another MEI type says nothing of its length
  if (head.size() < kHead) return kHead;
  std::size_t pos = kHead;
  for (unsigned i = 0; i < head[kHead - 1]; ++i) {
    if (head.size() < pos + 2) return pos + 2;
    pos += 2 + std::size_t{head[pos + 1]};
  }
  return pos + 2;
}

}  // namespace

std::size_t rtu_frame_length(std::span<const std::uint8_t> head, std::size_t otherwise) {
  if (head.size() < 2) return 2;
  const std::uint8_t fc = head[1];
  if (fc & kExceptionBit) return 5;
  switch (fc) {
    case 1: case 2: case 3: case 4: case 17: case 23:  // unit, fc, byte count, data, CRC
      return head.size() < 3 ? 3 : 5 + std::size_t{head[2]};
    case 5: case 6: case 15: case 16:  // unit, fc, two 16-bit fields, CRC
      return 8;
    case 22: return 10;  // unit, fc, register, and mask, or mask, CRC
    case 43: return device_id_frame_length(head, otherwise);
    default: return otherwise;
  }
}

RtuFrame open_rtu_frame(std::span<std::uint8_t> frame) {
  if (frame.empty()) return {Verdict::NoReply};
  if (frame.size() < kRtuOverhead + 1) return {Verdict::BadLength};
  if (CheckData(frame.data(), static_cast<std::int32_t>(frame.size())) != 1) return {Verdict::BadCrc};
  return {Verdict::Accepted, frame[0], frame.subspan(1, frame.size() - kRtuOverhead)};
}

}  // namespace qvx
