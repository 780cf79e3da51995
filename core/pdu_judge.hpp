// Judging the PDU of a reply against its request, the same for every link:
// function code, exception, byte count, write echo, the objects of a device
// identification. Pure functions over the bytes a framing took out of its
// frame; a reply counts only when it answers the request exactly.
#pragma once

#include <cstddef>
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
  BadByteCount,   // a reply whose byte count is not that of the data asked for
  BadEcho,        // a write acknowledgement that does not echo the request
  WrongUnit,      // a frame from another unit than the request's
  BadHeader,      // an MBAP header with a protocol id other than 0
  BadStructure,   // a reply whose fields do not add up (device identification)
};

struct Judgement {
  Verdict verdict = Verdict::Accepted;
  std::uint8_t exception = 0;      // the exception code, when verdict is Exception
  std::span<std::uint8_t> regs{};  // an accepted reply's data bytes (registers or packed bits)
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

// A reply whose normal form is the function code, a byte count and exactly
// that many bytes (reads, read/write in one exchange): taken only when the
// byte count is `data_bytes` and nothing follows the data, which `regs` then
// holds. An exception reply is exactly the function code with the exception
// bit and a code.
Judgement judge_counted_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::size_t data_bytes);

// A reply whose normal form is the function code, a byte count and as many
// bytes as the count says (report server id): taken only when the PDU ends
// exactly there; `regs` holds the bytes after the count.
Judgement judge_sized_reply(std::span<std::uint8_t> pdu, std::uint8_t fc);

// A read reply of `count` registers (3, 4: 2 x count bytes) or bits (1, 2:
// ceil(count / 8) bytes), judged as a counted reply.
Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count);

// A write acknowledgement that is exactly the first `echo` bytes of
// `request` (function code, address, and value, count or masks).
Judgement judge_echo_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request,
                           std::size_t echo);

// A register write's acknowledgement echoes the function code and the four
// bytes after it: the register and value (6), or the first register and
// count (16).
Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request);

// One reply to read device identification (43 / 14).
struct DeviceIdReply {
  Verdict verdict = Verdict::Accepted;
  std::uint8_t exception = 0;
  bool more = false;       // the device has more objects, from `next` on
  std::uint8_t next = 0;
  std::uint8_t count = 0;  // objects in `objects`
  std::span<const std::uint8_t> objects{};  // id, length, value bytes; one after another
  std::uint8_t last = 0;   // id of the last object, when count > 0
};

// Taken when it echoes the MEI type and `code`, "more follows" is 0x00 or
// 0xFF, its objects fill the PDU exactly with ids ascending from `first` on,
// and, when more follow, at least one object came and `next` lies past the
// last of them (so a chain of replies always moves on).
DeviceIdReply judge_device_id_reply(std::span<const std::uint8_t> pdu, std::uint8_t code, std::uint8_t first);

}  // namespace qvx
