/*
 * Decides whether a reply PDU answers its request, and with what verdict. Each judge tests the
 * function code first, then the exception bit, then lengths and content, so an exception is never
 * measured against the normal reply's size. judge_read_reply and judge_write_reply only supply the
 * expected size and hand on to the general judges. Accepted data are passed on as subspans of the
 * reply.
 */
#include "core/pdu_judge.hpp"

#include <algorithm>

#include "core/pdu.hpp"
#include "platform/platform.hpp"

namespace qvx {
namespace {

// The function code with the exception bit and one code byte, nothing more.
Judgement exception_reply(std::span<const std::uint8_t> pdu) {
  if (pdu.size() != 2) return {Verdict::BadLength};
  return {Verdict::Exception, pdu[1]};
}

// Bytes a register write's acknowledgement holds: function code, register,
// and value or count.
constexpr std::size_t kWriteEcho = 5;

}  // namespace

QVX_HOT Judgement judge_counted_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::size_t data_bytes) {
  if (!answers(pdu, fc)) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  // The declared count is tested before the real length: with 4 bytes expected, a declared 6 is
  // BadByteCount, while a declared 4 followed by 5 bytes is BadLength.
  if (pdu.size() < 2 || pdu[1] != data_bytes) return {Verdict::BadByteCount};
  if (pdu.size() != 2 + data_bytes) return {Verdict::BadLength};
  return {Verdict::Accepted, 0, pdu.subspan(2)};
}

Judgement judge_sized_reply(std::span<std::uint8_t> pdu, std::uint8_t fc) {
  if (!answers(pdu, fc)) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  if (pdu.size() < 2) return {Verdict::BadLength};
  // The caller expects no particular size here, so the reply's own count is the measure: a count
  // of 5 needs 7 bytes in all.
  if (pdu.size() != 2 + std::size_t{pdu[1]}) return {Verdict::BadByteCount};
  return {Verdict::Accepted, 0, pdu.subspan(2)};
}

QVX_HOT Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count) {
  const bool bits = fc == kFcReadCoils || fc == kFcReadInputs;
  // 10 coils need 2 data bytes, 10 registers 20.
  return judge_counted_reply(pdu, fc, bits ? (std::size_t{count} + 7) / 8 : std::size_t{count} * 2);
}

Judgement judge_echo_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request,
                           std::size_t echo) {
  if (!answers(pdu, request[0])) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  if (pdu.size() < echo || request.size() < echo) return {Verdict::BadEcho};
  if (pdu.size() > echo) return {Verdict::BadLength};
  // Both sizes are settled by now, so the comparison stays inside the request, which may be longer
  // than the echo. Byte 0 is left out because the function code was matched above.
  if (!std::equal(pdu.begin() + 1, pdu.end(), request.begin() + 1)) return {Verdict::BadEcho};
  return {Verdict::Accepted};
}

Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request) {
  return judge_echo_reply(pdu, request, kWriteEcho);
}

DeviceIdReply judge_device_id_reply(std::span<const std::uint8_t> pdu, std::uint8_t code, std::uint8_t first) {
  if (!answers(pdu, kFcDeviceId)) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) {
    const Judgement e = exception_reply(pdu);
    return {e.verdict, e.exception};
  }
  // MEI type, code, conformity level, more follows, next object, object count.
  constexpr std::size_t kHead = 7;
  if (pdu.size() < kHead) return {Verdict::BadLength};
  if (pdu[1] != kMeiDeviceId || pdu[2] != code) return {Verdict::BadEcho};
  if (pdu[4] != 0x00 && pdu[4] != 0xFF) return {Verdict::BadStructure};
  DeviceIdReply r{Verdict::Accepted, 0, pdu[4] == 0xFF, pdu[5], pdu[6], pdu.subspan(kHead)};
  std::size_t pos = kHead;
  // Wider than a byte on purpose: after id 0xFF it becomes 256, which no further id can reach,
  // instead of wrapping to 0. Ids must therefore rise strictly, and a duplicate is refused.
  unsigned lowest = first;  // the least id the next object may have
  for (unsigned i = 0; i < r.count; ++i) {
    if (pdu.size() - pos < 2) return {Verdict::BadLength};
    const std::uint8_t id = pdu[pos];
    const std::size_t len = pdu[pos + 1];
    if (id < lowest) return {Verdict::BadStructure};
    // `pos` never passes the end, so these unsigned subtractions cannot wrap.
    if (pdu.size() - pos - 2 < len) return {Verdict::BadLength};
    pos += 2 + len;
    r.last = id;
    lowest = id + 1u;
  }
  if (pos != pdu.size()) return {Verdict::BadLength};
  // The next request must start beyond the last object seen, or a caller following `next` could
  // loop: last 4 with next 4 is refused.
  if (r.more && (r.count == 0 || r.next <= r.last)) return {Verdict::BadStructure};
  return r;
}

}  // namespace qvx
