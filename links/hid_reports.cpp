// The HID report transport: one 65-byte report out, one report back, on the
// held USB device. Reports still waiting before a request are thrown away.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// The device answers within milliseconds; a missing reply must not hang the
// caller, so a wait this long counts as no reply.
constexpr std::uint32_t kReplyWaitMs = 1000;

bool held(const MasterState &m) { return m.PortHandle != platform::kNoHandle; }

bool hid_ready(const MasterState &) { return true; }  // a missing device shows as missing replies

Reason hid_send(MasterState &m, std::span<const std::uint8_t> report) {
  if (!held(m)) return Reason::NoLink;
  platform::hid_write_report(m.PortHandle, report.data(), report.size());
  return Reason::Ok;
}

std::uint64_t hid_reply_limit_ms(const MasterState &m, std::size_t) {
  return m.ReplyTimeoutMs != 0 ? m.ReplyTimeoutMs : kReplyWaitMs;
}

ReplyWait hid_begin_wait(MasterState &m, std::size_t expected, std::uint64_t) {
  return {platform::now_ms() + hid_reply_limit_ms(m, expected)};
}

// One report, however much of `buf` it fills.
Received hid_receive(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!held(m)) return {0, Rx::NoLink};
  const std::uint64_t now = platform::now_ms();
  const auto left = static_cast<std::uint32_t>(now >= w.deadline_ms ? 0 : w.deadline_ms - now);
  const std::size_t got = platform::hid_read_report(m.PortHandle, buf.data(), buf.size(), left);
  return {got, got != 0 ? Rx::Ok : Rx::Timeout};
}

void hid_discard(MasterState &m) {
  if (held(m)) platform::hid_discard_input(m.PortHandle);
}

void hid_drop(MasterState &) {}

// The USB read is over when its sending call returns: nothing to wait on.
std::int64_t hid_handle(const MasterState &, bool *socket) {
  *socket = false;
  return -1;
}
void hid_take_in(MasterState &) {}
std::span<const std::uint8_t> hid_in_hand(const MasterState &) { return {}; }

}  // namespace

constinit const Transport hid_reports{hid_ready,    hid_send,   hid_reply_limit_ms, hid_begin_wait,
                                      hid_receive,  hid_discard, hid_drop,          hid_handle,
                                      hid_take_in,  hid_in_hand, 0,                 Bounds::Message};

}  // namespace qvx::links
