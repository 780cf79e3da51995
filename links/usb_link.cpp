// Placeholder until the USB HID link lands: nothing is ever answered.
#include "core/master_state.hpp"
#include "links/link.hpp"

namespace qvx::links {
namespace {

bool usb_ready() { return true; }
bool usb_read_fits(const ReadRequest &) { return true; }
bool usb_read_send(const ReadRequest &) {
  master.UsbRes = 1;
  return true;
}
CollectResult usb_read_collect(const ReadRequest &, std::span<std::uint8_t, kReplyArea>) {
  return {master.UsbRes == 2 ? Collect::Accepted : Collect::Rejected};
}
std::uint16_t usb_write(const WriteRequest &) { return 0; }

}  // namespace

const Link usb_link{usb_ready, usb_read_fits, usb_read_send, usb_read_collect, usb_write, kMaxWriteRegs};

}  // namespace qvx::links
