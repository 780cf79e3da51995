// The RTU framing on a byte stream (RTU over TCP, as a serial-to-Ethernet
// converter in transparent mode passes it): unit and CRC around the PDU, and
// the serial line's reply rules: the reply comes from the request's unit
// with a valid CRC. A stream has no silent intervals, so each reply is
// delimited by its own fields. A wait that runs out ends the exchange as
// silence on a line does: behind a converter a request or its reply can be
// lost, and the next call sends afresh. RTU frames carry nothing to tell a
// late reply from this one; the transport empties its input before each
// request instead.
#include "core/pdu.hpp"
#include "core/rtu_frame.hpp"
#include "core/rtu_reply_size.hpp"
#include "links/framing.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

constexpr std::uint32_t kReplyWaitMs = 2000;

// The units of the last read and write sent: a write can go out between the
// two calls of a read, and the read's reply must still come from its unit.
struct SentUnits {
  std::uint8_t read = 0;
  std::uint8_t write = 0;
};
constinit SentUnits sent{};

bool is_read_fc(std::uint8_t fc) { return fc == 3 || fc == 4; }

std::size_t stream_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  (is_read_fc(pdu[0]) ? sent.read : sent.write) = unit;
  return build_rtu_request(out, unit, pdu);
}

// What is left of the call's wait; never 0, which would ask for the
// transport's own.
std::uint32_t left_until(std::uint64_t deadline) {
  const std::uint64_t now = platform::now_ms();
  return now >= deadline ? 1 : static_cast<std::uint32_t>(deadline - now);
}

struct Taken {
  Rx status;
  Verdict verdict = Verdict::Accepted;
  std::size_t size = 0;
};

// One frame off the stream into `area`. A frame cut short or of a shape
// that cannot be told is a bad length; its rest goes with the input that is
// emptied before the next request.
Taken take_frame(const Transport &t, std::span<std::uint8_t> area, std::uint64_t deadline) {
  const Received head = t.receive(area.first(kRtuHeadSize), left_until(deadline), false);
  if (head.end == Rx::Broken) return {Rx::Broken};
  if (head.end != Rx::Ok) return {Rx::Ok, head.got == 0 ? Verdict::NoReply : Verdict::BadLength};
  const std::size_t size = rtu_reply_size(area.first<kRtuHeadSize>());
  if (size == 0 || size > area.size()) return {Rx::Ok, Verdict::BadLength};
  const Received rest = t.receive(area.subspan(kRtuHeadSize, size - kRtuHeadSize), left_until(deadline), true);
  if (rest.end == Rx::Broken) return {Rx::Broken};
  if (rest.end != Rx::Ok) return {Rx::Ok, Verdict::BadLength};
  return {Rx::Ok, Verdict::Accepted, size};
}

Reply stream_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  const bool read = is_read_fc(w.fc);
  const std::uint64_t deadline = platform::now_ms() + kReplyWaitMs;
  for (;;) {
    const Taken f = take_frame(t, area, deadline);
    if (f.status != Rx::Ok) return {f.status};
    if (f.verdict != Verdict::Accepted) return {Rx::Ok, f.verdict};
    const RtuFrame frame = open_rtu_frame(area.first(f.size));
    if (frame.verdict != Verdict::Accepted) return {Rx::Ok, frame.verdict};
    // A write that meets the reply of the read still collecting lets it go
    // by and waits for its own; that read then finds nothing and fails.
    if (!read && w.read_collecting && frame.unit == sent.read && is_read_fc(frame.pdu[0] & 0x7Fu)) continue;
    if (frame.unit != (read ? sent.read : sent.write)) return {Rx::Ok, Verdict::Foreign};
    return {Rx::Ok, Verdict::Accepted, frame.pdu};
  }
}

// The serial line's results: 2 acknowledged, 1 an exception, 0 no usable reply.
std::uint16_t stream_write_result(const Judgement &j) { return rtu_framing.write_result(j); }

void stream_forget() { sent = {}; }

}  // namespace

constinit const Framing rtu_stream_framing{kRtuOverhead, kMaxWriteRegs, stream_wrap, stream_receive,
                                           stream_write_result, stream_forget};

}  // namespace qvx::links
