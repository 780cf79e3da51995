// The USB HID link: register reads and writes in the device's own 65-byte
// reports (usb_report.hpp), one request and one reply report per chunk, on
// the HID report transport.
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/register_image.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "links/usb_report.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The device needs a moment between a read request and its reply.
constexpr std::uint32_t kReadPauseMs = 10;

bool usb_ready(const Link &l) { return l.transport->ready(); }

// Blocks past the image are refused inside the USB read, so that the
// collecting phase still reports the failure.
bool usb_read_fits(const Link &, const ReadRequest &) { return true; }

// 2 when at least one chunk stored a register, otherwise 1.
std::uint16_t usb_read(const Transport &t, std::uint16_t startreg, std::uint16_t regscnt) {
  if (!image_fits(startreg, regscnt)) return 1;
  std::uint16_t result = 1;
  for (std::uint32_t done = 0; done < regscnt; done += kReadChunkRegs) {
    const auto first = static_cast<std::uint16_t>(startreg + done);
    const auto c = static_cast<std::uint16_t>(regscnt - done < kReadChunkRegs ? regscnt - done : kReadChunkRegs);
    std::uint8_t request[kReportSize];
    build_usb_read_request(Report(request), first, c);
    t.send(std::span(request));
    platform::sleep_ms(kReadPauseMs);
    std::uint8_t reply[kReportSize] = {};
    const std::size_t got = t.receive(std::span(reply), kOwnWait, false).got;
    const std::span<std::uint16_t> dest(&MBRegsArea[first], c);
    if (take_usb_read_reply(std::span<const std::uint8_t>(reply, got), dest) > 0) result = 2;
  }
  return result;
}

bool usb_read_send(const Link &l, const ReadRequest &r) {
  master.UsbRes = usb_read(*l.transport, r.start, r.count);
  return true;
}

// Nothing is read here: the sending phase already stored the registers.
CollectResult usb_read_collect(const Link &, const ReadRequest &, std::span<std::uint8_t, kReplyArea>) {
  if (master.UsbRes == 2) return {Collect::Accepted};
  return {Collect::Rejected, {Verdict::NoReply}};
}

// 2 when every chunk was answered, 0 at the first that was not. A count of 0
// still sends one report, with no register.
WriteOutcome usb_write(const Link &l, const WriteRequest &w) {
  std::uint32_t done = 0;
  do {
    const std::uint32_t c = w.regscnt - done < kWriteChunkRegs ? w.regscnt - done : kWriteChunkRegs;
    std::uint8_t request[kReportSize];
    build_usb_write_request(Report(request), static_cast<std::uint16_t>(w.numreg + done),
                            w.values.subspan(2 * done, 2 * c));
    l.transport->send(std::span(request));
    std::uint8_t reply[kReportSize] = {};
    if (l.transport->receive(std::span(reply), kOwnWait, false).got == 0) return {0, {Verdict::NoReply}};
    done += kWriteChunkRegs;
  } while (done < w.regscnt);
  return {2};
}

std::uint16_t usb_max_write_regs(const Link &) { return kMaxWriteRegs; }

}  // namespace

constinit const LinkOps usb_ops{usb_ready, usb_read_fits, usb_read_send, usb_read_collect, usb_write,
                                usb_max_write_regs};

}  // namespace qvx::links
