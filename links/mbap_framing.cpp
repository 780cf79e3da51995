// The MBAP framing on any transport: each reply delimited by its header.
// Replies to other requests are dropped as stale, for at most two seconds
// after the first; a write that meets the reply of a read still being
// collected keeps it, and that read's next receive takes it.
#include <cstring>

#include "core/mbap_frame.hpp"
#include "core/pdu.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// How long replies to other requests may keep coming in place of this one.
constexpr std::uint32_t kStaleLimitMs = 2000;

// The reply of a read still being collected that a write met first. The read
// takes it on its next collecting call instead of waiting for a reply that
// has already gone by.
struct HeldReadReply {
  std::uint8_t bytes[kReplyArea];
  std::size_t len = 0;
};
constinit HeldReadReply held{};

bool is_read_fc(std::uint8_t fc) { return fc == 3 || fc == 4; }

// The PDU of a whole frame: everything after the header.
std::span<std::uint8_t> pdu_of(std::span<std::uint8_t> frame) { return frame.subspan(kMbapHeaderSize); }

Reply whole_frame(std::span<std::uint8_t> frame) { return {Rx::Ok, Verdict::Accepted, pdu_of(frame)}; }

// The link is gone or its stream cannot be realigned.
Reply broken() {
  held.len = 0;
  return {Rx::Broken};
}
Reply dropped(const Transport &t) {
  t.drop();
  return broken();
}

Reply mbap_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  if (held.len != 0 && is_read_fc(w.fc)) {
    const std::size_t n = held.len;
    held.len = 0;
    if (n <= area.size() && answers(pdu_of({held.bytes, n}), w.fc)) {
      std::memcpy(area.data(), held.bytes, n);
      return whole_frame(area.first(n));
    }
  }
  std::uint64_t stale_deadline = 0;
  for (;;) {
    // After a stale reply the wait for the next one only gets what is left
    // of the limit, so a trickle of stale replies cannot stretch it.
    std::uint32_t wait_ms = kOwnWait;
    if (stale_deadline != 0) {
      const std::uint64_t now = platform::now_ms();
      if (now >= stale_deadline) return {Rx::Timeout};
      wait_ms = static_cast<std::uint32_t>(stale_deadline - now);
    }
    // Only the wait for the start of a reply is bound by the stale limit;
    // once its first bytes have come, the rest gets the transport's own wait.
    const Received header = t.receive(area.first(kMbapHeaderSize), wait_ms, false);
    if (header.end == Rx::Broken) return broken();
    if (header.end != Rx::Ok) {
      if (header.got == 0) return {Rx::Timeout};
      return dropped(t);  // half a header: the stream cannot be realigned
    }
    const int rest = mbap_remaining(area.first(kMbapHeaderSize), area.size());
    if (rest < 0) return dropped(t);
    const std::span<std::uint8_t> frame = area.first(kMbapHeaderSize + static_cast<std::size_t>(rest));
    if (t.receive(pdu_of(frame), kOwnWait, true).end != Rx::Ok) return dropped(t);  // the body went missing
    if (answers(pdu_of(frame), w.fc)) return whole_frame(frame);
    // A reply to an earlier request: one that came after its time-out, or
    // the reply of a read that is still collecting, met by a write. Keep the
    // latter for its read; drop anything else and wait for ours.
    if (w.read_collecting && frame.size() <= sizeof held.bytes && is_read_fc(frame[kMbapHeaderSize] & 0x7Fu)) {
      std::memcpy(held.bytes, frame.data(), frame.size());
      held.len = frame.size();
    }
    if (stale_deadline == 0) stale_deadline = platform::now_ms() + kStaleLimitMs;
  }
}

std::size_t mbap_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  return build_tcp_request(out, unit, pdu);
}

std::uint16_t mbap_write_result(const Judgement &j) { return j.verdict == Verdict::Accepted ? 2 : 1; }

void mbap_forget() { held.len = 0; }

}  // namespace

static_assert(kMbapHeaderSize <= kMaxOverhead);
// The length byte written counts unit and PDU: 7 + 2n <= 255.
constinit const Framing mbap_framing{kMbapHeaderSize, 124, mbap_wrap, mbap_receive, mbap_write_result,
                                     mbap_forget};

}  // namespace qvx::links
