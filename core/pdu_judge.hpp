// Judging the PDU of a reply against its request, the same for every link:
// function code, exception, byte count, write echo. Pure functions over the
// bytes a framing took out of its frame; a reply counts only when it answers
// the request exactly.
#pragma once

#include <cstdint>
#include <span>

#include "core/report.hpp"

namespace qvx {

// Why a reply was taken or refused.
enum class Verdict : std::uint8_t {
  Accepted,
  NoReply,        // nothing came
  BadLength,      // a frame or PDU of a length its fields do not allow
  BadCrc,         // an RTU frame whose CRC does not hold
  WrongFunction,  // the reply of another request's function code
  Exception,      // the device answered with an exception reply
  BadByteCount,   // a read reply whose byte count is not 2 x the registers asked for
  BadEcho,        // a write acknowledgement that does not echo the request
  WrongUnit,      // a frame from another unit than the request's
  BadHeader,      // an MBAP header with a protocol id other than 0
};

struct Judgement {
  Verdict verdict = Verdict::Accepted;
  std::uint8_t exception = 0;      // the exception code, when verdict is Exception
  std::span<std::uint8_t> regs{};  // an accepted read reply's register bytes
};

// The reason a call reports for a verdict.
constexpr Reason reason_of(Verdict v) {
  switch (v) {
    case Verdict::Accepted: return Reason::Ok;
    case Verdict::NoReply: return Reason::Timeout;
    case Verdict::Exception: return Reason::Exception;
    default: return Reason::BadFrame;
  }
}

inline constexpr std::uint8_t kExceptionBit = 0x80;

// True when `pdu` answers a request with function code `fc` (the exception
// bit aside).
inline bool answers(std::span<const std::uint8_t> pdu, std::uint8_t fc) {
  return !pdu.empty() && (pdu[0] & 0x7Fu) == fc;
}

// A read reply is taken when it carries function code `fc`, a byte count of
// exactly 2 x `count` and exactly that many register bytes. An exception
// reply is exactly the function code with the exception bit and a code.
Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count);

// A write acknowledgement is exactly the request's function code and its
// first four bytes after it: the register and value (6), or the first
// register and count (16).
Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request);

}  // namespace qvx
