// The MBAP framing in datagrams (Modbus over UDP): one whole frame per
// datagram each way. Every request carries a transaction id of its own,
// counted up from 1 on each connect; a datagram answers this request when
// it carries its id, and must then carry protocol id 0 and the request's
// unit too. Datagrams with another id are stale (replies that came after
// their time-out) and are dropped while the call's one wait lasts; one that
// is not a single whole MBAP frame is a bad frame. A wait that runs out ends
// the exchange: a lost datagram fails this call, and the next sends afresh.
#include <cstring>

#include "core/mbap_datagram.hpp"
#include "core/mbap_frame.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

constexpr std::uint32_t kReplyWaitMs = 2000;

struct Sent {
  std::uint16_t tid = 0;
  std::uint8_t unit = 0;
};

struct DatagramState {
  std::uint16_t last_tid = 0;
  // A write can go out between the two calls of a read.
  Sent read;
  Sent write;
  // The reply of a read still collecting that a write met first: the read
  // takes it on its collecting call.
  std::uint8_t held[kReplyArea];
  std::size_t held_len = 0;
};
constinit DatagramState state{};

bool is_read_fc(std::uint8_t fc) { return fc == 3 || fc == 4; }

std::size_t datagram_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  const std::size_t n = build_tcp_request(out, unit, pdu);
  if (n == 0) return 0;
  const auto tid = static_cast<std::uint16_t>(state.last_tid + 1);
  state.last_tid = tid;
  put_transaction_id(out, tid);
  (is_read_fc(pdu[0]) ? state.read : state.write) = {tid, unit};
  return n;
}

// A frame with the request's transaction id.
Reply answer_of(const MbapFrame &f, const Sent &sent) {
  if (f.protocol != 0 || f.unit != sent.unit) return {Rx::Ok, Verdict::Foreign};
  return {Rx::Ok, Verdict::Accepted, f.pdu};
}

Reply datagram_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  const bool read = is_read_fc(w.fc);
  const Sent &sent = read ? state.read : state.write;
  if (read && state.held_len != 0 && state.held_len <= area.size()) {
    const std::size_t n = state.held_len;
    state.held_len = 0;
    std::memcpy(area.data(), state.held, n);
    const MbapFrame f = open_mbap_frame(area.first(n));
    if (f.tid == sent.tid) return answer_of(f, sent);
  }
  const std::uint64_t deadline = platform::now_ms() + kReplyWaitMs;
  std::uint32_t wait_ms = kReplyWaitMs;
  for (;;) {
    const Received d = t.receive(area, wait_ms, false);
    if (d.end == Rx::Broken) return {Rx::Broken};
    if (d.end != Rx::Ok) return {Rx::Ok, Verdict::NoReply};
    const MbapFrame f = open_mbap_frame(area.first(d.got));
    if (f.verdict != Verdict::Accepted) return {Rx::Ok, f.verdict};
    if (f.tid == sent.tid) return answer_of(f, sent);
    if (!read && w.read_collecting && f.tid == state.read.tid) {
      std::memcpy(state.held, area.data(), d.got);
      state.held_len = d.got;
    }
    const std::uint64_t now = platform::now_ms();
    if (now >= deadline) return {Rx::Ok, Verdict::NoReply};
    wait_ms = static_cast<std::uint32_t>(deadline - now);
  }
}

// As on the TCP link: 2 acknowledged, 1 anything else.
std::uint16_t datagram_write_result(const Judgement &j) { return mbap_framing.write_result(j); }

void datagram_forget() {
  state.last_tid = 0;
  state.read = {};
  state.write = {};
  state.held_len = 0;
}

}  // namespace

// The length byte written counts unit and PDU: 7 + 2n <= 255.
constinit const Framing mbap_datagram_framing{kMbapHeaderSize, 124, datagram_wrap, datagram_receive,
                                              datagram_write_result, datagram_forget};

}  // namespace qvx::links
