// Taking a reply off a line whose frames carry no id (RTU, and any framing
// like it): what the frames look like comes from a codec; the rest is the
// same for all of them. A reply is delimited by its own bytes; an adapter's
// copy of the request ahead of it is skipped; where the reply is the
// request's own bytes (function codes 5, 6 and 22) the line's echo decides
// what a copy is; what the line teaches of its echo is learned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/master_state.hpp"
#include "core/rtu_frame.hpp"
#include "links/framing.hpp"
#include "links/transport.hpp"

namespace qvx::links {

struct LineCodec {
  // The frame of `pdu` for `unit` in `out`: its length, 0 when it does not fit.
  std::size_t (*build)(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu);
  // How long the frame that begins with `head` is, as far as its bytes
  // tell; `otherwise` for one whose bytes say nothing of its length.
  std::size_t (*length)(std::span<const std::uint8_t> head, std::size_t otherwise);
  // A whole frame checked and opened: its unit and PDU (decoded in place
  // where the frame is not binary).
  RtuFrame (*open)(std::span<std::uint8_t> frame);
  // The function code of the frame at the start of `frame`, unchecked.
  std::uint8_t (*function_code)(std::span<const std::uint8_t> frame);
  // Bytes of the frame that carries a PDU of `pdu_size` bytes.
  std::size_t (*frame_size)(std::size_t pdu_size);
  std::size_t max_frame;  // no frame of the protocol is longer
};

// The reply to the request just sent (Framing::receive), framed by `c`.
Reply line_receive(const LineCodec &c, const Transport &t, MasterState &m, const ReplyWanted &w,
                   std::span<std::uint8_t> area);

// True when `got` holds, past an adapter's copy of the request, a whole
// frame (Framing::frame_in_hand).
bool line_frame_in_hand(const LineCodec &c, std::span<const std::uint8_t> got, const ReplyWanted &w);

// A write's result on such a line: 2 acknowledged, 1 an exception, 0 no
// usable reply.
std::uint16_t line_write_result(Reason r);

}  // namespace qvx::links
