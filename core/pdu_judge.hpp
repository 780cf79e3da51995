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
  BadStructure,   // a reply whose fields do not add up (device identification)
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
// not compared with them. Bit reads (1, 2) are judged by
// judge_counted_reply with ceil(count / 8) bytes.
Judgement judge_read_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::uint16_t count);

// A write acknowledgement answers `request`'s function code without the
// exception bit and has room for the echo of the register and the value or
// count (BadEcho when it is shorter). The echo's bytes are not compared.
Judgement judge_write_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request);

// A reply whose normal form is the function code, a byte count and exactly
// that many bytes (bit reads, read/write in one exchange): taken only when
// the byte count is `data_bytes` and nothing follows the data, which `regs`
// then holds. An exception reply is exactly the function code with the
// exception bit and the exception code.
Judgement judge_counted_reply(std::span<std::uint8_t> pdu, std::uint8_t fc, std::size_t data_bytes);

// A write acknowledgement that is exactly the first `echo` bytes of
// `request` (function code, address, and value, count or masks).
Judgement judge_echo_reply(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> request,
                           std::size_t echo);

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
