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

}  // namespace

static_assert(ascii_frame_size(kMaxWritePdu) <= kMaxRequestFrame);
static_assert(kAsciiMaxFrame <= kReplyArea);
constinit const Framing ascii_framing{ascii_frame_size,              kMaxWriteRegs,           false,
                                      ascii_wrap,                    line_receive_of<kAscii>, line_write_result,
                                      line_frame_in_hand_of<kAscii>, true,                    true,
                                      kCharGapMs};

}  // namespace qvx::links
