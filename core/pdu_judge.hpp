// Judging the PDU of a reply against its request, the same for every link:
// function code, exception bit, byte count, write echo. Pure functions over
// the bytes a framing took out of its frame.
#pragma once

#include <cstdint>
#include <span>

namespace qvx {

// Why a reply was taken or refused.
enum class Verdict : std::uint8_t {
  Accepted,
  NoReply,        // nothing came
  BadLength,      // too short for its framing, or a length the frame cannot have
  BadCrc,         // an RTU frame whose CRC does not hold
  WrongFunction,  // the reply of another request's function code
  Exception,      // the device answered with an exception reply
  BadByteCount,   // a read reply without the registers asked for
  BadEcho,        // a write acknowledgement that does not echo the request
  Foreign,        // a whole frame of another unit or protocol: no answer to this request
};

struct Judgement {
  Verdict verdict = Verdict::Accepted;
  std::uint8_t exception = 0;      // the exception code, when verdict is Exception
  std::span<std::uint8_t> regs{};  // an accepted read reply's register bytes
};

// True when `pdu` answers a request with function code `fc` (the exception
// bit aside).
inline bool answers(std::span<const std::uint8_t> pdu, std::uint8_t fc) {
  return !pdu.empty() && (pdu[0] & 0x7Fu) == fc;
}

// A read reply is taken when it carries function code `fc`, no exception,
// the byte count and at least one register byte; the register bytes are all
// that follow the byte count, at most 2 x `count`. The byte count's value is
// not compared with them.
Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count);

// A write acknowledgement answers `request`'s function code without the
// exception bit and has room for the echo of the register and the value or
// count (BadEcho when it is shorter). The echo's bytes are not compared.
Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request);

}  // namespace qvx
