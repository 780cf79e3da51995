#include "core/pdu_judge.hpp"

#include <algorithm>
#include <cstddef>

namespace qvx {
namespace {

// The function code with the exception bit and one code byte, nothing more.
Judgement exception_reply(std::span<const std::uint8_t> pdu) {
  if (pdu.size() != 2) return {Verdict::BadLength};
  return {Verdict::Exception, pdu[1]};
}

// Bytes after the function code that both write acknowledgements echo.
constexpr std::size_t kEchoSize = 4;

}  // namespace

Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count) {
  if (!answers(pdu, fc)) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  const std::size_t bytes = std::size_t{count} * 2;
  if (pdu.size() < 2 || pdu[1] != bytes) return {Verdict::BadByteCount};
  if (pdu.size() != 2 + bytes) return {Verdict::BadLength};
  return {Verdict::Accepted, 0, pdu.subspan(2)};
}

Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request) {
  if (!answers(pdu, request[0])) return {Verdict::WrongFunction};
  if (pdu[0] & kExceptionBit) return exception_reply(pdu);
  if (pdu.size() < 1 + kEchoSize || request.size() < 1 + kEchoSize) return {Verdict::BadEcho};
  if (pdu.size() > 1 + kEchoSize) return {Verdict::BadLength};
  if (!std::equal(pdu.begin() + 1, pdu.end(), request.begin() + 1)) return {Verdict::BadEcho};
  return {Verdict::Accepted};
}

}  // namespace qvx
