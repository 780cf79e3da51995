// The USB HID link: register reads and writes in the device's own 65-byte
// reports, one request and one reply report per chunk.
#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "links/link.hpp"
#include "links/usb_report.hpp"

namespace qvx::links {
namespace {

// The device answers within milliseconds; a missing reply must not hang the
// caller, so a wait this long counts as no reply.
constexpr std::uint32_t kReplyWaitMs = 1000;
// The device needs a moment between a read request and its reply.
constexpr std::uint32_t kReadPauseMs = 10;

bool usb_ready() { return true; }  // a missing device shows as missing replies

// Blocks past the image are refused inside the USB read, so that the
// collecting phase still reports the failure.
bool usb_read_fits(const ReadRequest &) { return true; }

// 2 when at least one chunk stored a register, otherwise 1.
std::uint16_t usb_read(std::uint16_t startreg, std::uint16_t regscnt) {
  if (!image_fits(startreg, regscnt)) return 1;
  std::uint16_t result = 1;
  for (std::uint32_t done = 0; done < regscnt; done += kReadChunkRegs) {
    const auto first = static_cast<std::uint16_t>(startreg + done);
    const auto c = static_cast<std::uint16_t>(regscnt - done < kReadChunkRegs ? regscnt - done : kReadChunkRegs);
    std::uint8_t request[kReportSize];
    build_usb_read_request(Report(request), first, c);
    platform::hid_write_report(master.PortHandle, request, kReportSize);
    platform::sleep_ms(kReadPauseMs);
    std::uint8_t reply[kReportSize] = {};
    const std::size_t got = platform::hid_read_report(master.PortHandle, reply, kReportSize, kReplyWaitMs);
    const std::span<std::uint16_t> dest(&MBRegsArea[first], c);
    if (take_usb_read_reply(std::span<const std::uint8_t>(reply, got), dest) > 0) result = 2;
  }
  return result;
}

bool usb_read_send(const ReadRequest &r) {
  master.UsbRes = usb_read(r.start, r.count);
  return true;
}

// Nothing is read here: the sending phase already stored the registers.
CollectResult usb_read_collect(const ReadRequest &, std::span<std::uint8_t, kReplyArea>) {
  return {master.UsbRes == 2 ? Collect::Accepted : Collect::Rejected};
}

// 2 when every chunk was answered, 0 at the first that was not. A count of 0
// still sends one report, with no register.
std::uint16_t usb_write(const WriteRequest &w) {
  std::uint32_t done = 0;
  do {
    const std::uint32_t c = w.regscnt - done < kWriteChunkRegs ? w.regscnt - done : kWriteChunkRegs;
    std::uint8_t request[kReportSize];
    build_usb_write_request(Report(request), static_cast<std::uint16_t>(w.numreg + done),
                            w.values.subspan(2 * done, 2 * c));
    platform::hid_write_report(master.PortHandle, request, kReportSize);
    std::uint8_t reply[kReportSize] = {};
    if (platform::hid_read_report(master.PortHandle, reply, kReportSize, kReplyWaitMs) == 0) return 0;
    done += kWriteChunkRegs;
  } while (done < w.regscnt);
  return 2;
}

}  // namespace

const Link usb_link{usb_ready, usb_read_fits, usb_read_send, usb_read_collect, usb_write, kMaxWriteRegs};

}  // namespace qvx::links
