// The Modbus ASCII framing on a serial line or a byte stream: ':' and the
// unit, PDU and LRC in hex, CR LF. A frame ends with its LF; taking the
// reply in (an adapter's echo, paced and quick writes, the line's echo, a
// late reply) is the same as for RTU (line_reply.cpp).
#include "core/ascii_frame.hpp"
#include "links/framing.hpp"
#include "links/line_reply.hpp"
#include "links/link.hpp"

namespace qvx::links {
namespace {

// The protocol allows a frame's characters up to a second apart.
constexpr std::uint32_t kCharGapMs = 1000;

std::size_t ascii_wrap(MasterState &, std::span<std::uint8_t> out, std::uint8_t unit,
                       std::span<const std::uint8_t> pdu, std::uint16_t *id) {
  *id = 0;  // an ASCII frame carries no id either
  return build_ascii_request(out, unit, pdu);
}

constexpr LineCodec kAscii{build_ascii_request, ascii_frame_length, open_ascii_frame, ascii_function_code,
                           ascii_frame_size,    kAsciiMaxFrame,     kCharGapMs};

Reply ascii_receive(const Transport &t, MasterState &m, const ReplyWanted &w, std::span<std::uint8_t> area) {
  return line_receive(kAscii, t, m, w, area);
}

bool ascii_frame_in_hand(std::span<const std::uint8_t> got, const ReplyWanted &w) {
  return line_frame_in_hand(kAscii, got, w);
}

}  // namespace

static_assert(ascii_frame_size(kMaxWritePdu) <= kMaxRequestFrame);
static_assert(kAsciiMaxFrame <= kReplyArea);
constinit const Framing ascii_framing{ascii_frame_size, kMaxWriteRegs,     false,               ascii_wrap,
                                      ascii_receive,    line_write_result, ascii_frame_in_hand, true,
                                      true,             kCharGapMs};

}  // namespace qvx::links
