#include "core/pdu_judge.hpp"

#include <algorithm>
#include <cstddef>

namespace qvx {
namespace {

constexpr std::uint8_t kExceptionBit = 0x80;

Judgement exception_reply(std::span<const std::uint8_t> pdu) {
  return {Verdict::Exception, pdu.size() >= 2 ? pdu[1] : std::uint8_t{0}};
}

}  // namespace

Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count) {
  if (!answers(pdu, fc)) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  // A reply that carries no value is no answer to a read.
  if (pdu.size() < 3) return {Verdict::BadByteCount};
  const std::span<std::uint8_t> regs = pdu.subspan(2);
  return {Verdict::Accepted, 0, regs.first(std::min<std::size_t>(regs.size(), std::size_t{count} * 2))};
}

Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request) {
  if (!answers(pdu, request[0])) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  if (pdu.size() < 5) return {Verdict::BadEcho};
  return {Verdict::Accepted};
}

}  // namespace qvx
