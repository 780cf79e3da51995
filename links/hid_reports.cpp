// The HID report transport: one 65-byte report out, one report back, on the
// held USB device.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// The device answers within milliseconds; a missing reply must not hang the
// caller, so a wait this long counts as no reply.
constexpr std::uint32_t kReplyWaitMs = 1000;

bool hid_ready() { return true; }  // a missing device shows as missing replies

bool hid_send(std::span<const std::uint8_t> report) {
  platform::hid_write_report(master.PortHandle, report.data(), report.size());
  return true;
}

// One report, however much of `buf` it fills.
Received hid_receive(std::span<std::uint8_t> buf, std::uint32_t first_wait_ms, bool) {
  const std::size_t got = platform::hid_read_report(master.PortHandle, buf.data(), buf.size(),
                                                    first_wait_ms == kOwnWait ? kReplyWaitMs : first_wait_ms);
  return {got, got != 0 ? Rx::Ok : Rx::Timeout};
}

void hid_drop() {}

}  // namespace

constinit const Transport hid_reports{hid_ready, hid_send, hid_receive, hid_drop, 0};

}  // namespace qvx::links
