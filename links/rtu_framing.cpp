// The RTU framing on a serial line or a byte stream: unit and CRC around
// the PDU, binary. A reply, on a line or a stream, is delimited by what it
// says (unit, function code, then its byte count, its fixed length, its
// objects, or the fixed length of an exception); the rest of taking it in
// (an adapter's echo, paced and quick writes, the line's echo, a late
// reply) is the same for every framing without ids (line_reply.cpp).
#include "core/rtu_frame.hpp"
#include "links/framing.hpp"
#include "links/line_reply.hpp"

namespace qvx::links {
namespace {

std::size_t rtu_wrap(MasterState &, std::span<std::uint8_t> out, std::uint8_t unit,
                     std::span<const std::uint8_t> pdu, std::uint16_t *id) {
  *id = 0;  // an RTU frame carries no id: the input is flushed before each request instead
  return build_rtu_request(out, unit, pdu);
}

std::uint8_t rtu_function_code(std::span<const std::uint8_t> frame) { return frame.size() < 2 ? 0 : frame[1]; }

std::size_t rtu_frame_size(std::size_t pdu_size) { return pdu_size + kRtuOverhead; }

constexpr LineCodec kRtu{build_rtu_request, rtu_frame_length, open_rtu_frame, rtu_function_code, rtu_frame_size,
                         kRtuMaxFrame};

Reply rtu_receive(const Transport &t, MasterState &m, const ReplyWanted &w, std::span<std::uint8_t> area) {
  return line_receive(kRtu, t, m, w, area);
}

bool rtu_frame_in_hand(std::span<const std::uint8_t> got, const ReplyWanted &w) {
  return line_frame_in_hand(kRtu, got, w);
}

}  // namespace

static_assert(kRtuOverhead <= kMaxOverhead);
// Nothing tells one reply from another: one read at a time, and what is
// queued before a request is thrown away.
constinit const Framing rtu_framing{kRtuOverhead, kMaxWriteRegs,     false,             rtu_wrap,
                                    rtu_receive,  line_write_result, rtu_frame_in_hand, true};

}  // namespace qvx::links
