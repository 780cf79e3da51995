/*
 * Checks an RTU reply's length, CRC and function code before its contents count.
 */
#include "links/rtu_reply.hpp"

#include "core/crc.hpp"
#include "core/envelope.hpp"

namespace qvx::links {
namespace {

bool crc_ok(std::span<const std::uint8_t> r) {
  return CheckData(r.data(), static_cast<std::int32_t>(r.size())) == 1;
}

}  // namespace

CollectResult rtu_judge_read(std::span<std::uint8_t> reply, std::uint8_t fc) {
  if (reply.size() <= 5 || !crc_ok(reply) || reply[kRtuFcOffset] != fc) return {Collect::Rejected};
  // Reading two registers brings 9 bytes: subspan(3, 4) skips unit, function code and byte count
  // and leaves off the two CRC bytes.
  return {Collect::Accepted, reply.subspan(3, reply.size() - 5)};
}

std::uint16_t rtu_judge_write(std::span<const std::uint8_t> reply, std::uint8_t fc) {
  if (reply.size() <= 3 || !crc_ok(reply) || (reply[kRtuFcOffset] & 0x7Fu) != fc) return 0;
  return (reply[kRtuFcOffset] & 0x80u) ? 1 : 2;
}

}  // namespace qvx::links
