// The HID report transport: one 65-byte report out, one report back, on the
// held USB device. Reports still waiting before a request are thrown away.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// The device answers within milliseconds; a missing reply must not hang the
// caller, so a wait this long counts as no reply.
constexpr std::uint32_t kReplyWaitMs = 1000;

bool held() { return master.PortHandle != platform::kNoHandle; }

bool hid_ready() { return true; }  // a missing device shows as missing replies

Reason hid_send(std::span<const std::uint8_t> report) {
  if (!held()) return Reason::NoLink;
  platform::hid_write_report(master.PortHandle, report.data(), report.size());
  return Reason::Ok;
}

ReplyWait hid_begin_wait(std::size_t) {
  return {platform::now_ms() + (master.ReplyTimeoutMs != 0 ? master.ReplyTimeoutMs : kReplyWaitMs)};
}

// One report, however much of `buf` it fills.
Received hid_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!held()) return {0, Rx::NoLink};
  const std::uint64_t now = platform::now_ms();
  const auto left = static_cast<std::uint32_t>(now >= w.deadline_ms ? 0 : w.deadline_ms - now);
  const std::size_t got = platform::hid_read_report(master.PortHandle, buf.data(), buf.size(), left);
  return {got, got != 0 ? Rx::Ok : Rx::Timeout};
}

void hid_discard() {
  if (held()) platform::hid_discard_input(master.PortHandle);
}

void hid_drop() {}

}  // namespace

constinit const Transport hid_reports{hid_ready, hid_send, hid_begin_wait, hid_receive, hid_discard, hid_drop, 0,
                                      Bounds::Message};

}  // namespace qvx::links
