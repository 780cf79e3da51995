// The USB HID link: register reads and writes in the device's own 65-byte
// reports (usb_report.hpp), one request and one reply report per chunk, on
// the HID report transport. Reports still waiting from an earlier request
// are thrown away before each request goes out.
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "links/usb_report.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The device needs a moment between a read request and its reply.
constexpr std::uint32_t kReadPauseMs = 10;

bool usb_ready(const Link &l, MasterState &m) { return l.transport->ready(m); }

// Blocks past the image are refused inside the USB read, so that the
// collecting phase still reports the failure.
bool usb_read_fits(const Link &, const ReadRequest &) { return true; }

// Sends one request report; Ok or NoLink.
Reason send_report(const Transport &t, MasterState &m, std::span<const std::uint8_t, kReportSize> request) {
  t.discard(m);
  const Reason r = t.send(m, request);
  if (r == Reason::Ok) frame_sent(m, request);
  return r;
}

// The reply report, 0 bytes when none came in time.
std::size_t take_report(const Transport &t, MasterState &m, std::span<std::uint8_t, kReportSize> reply) {
  ReplyWait wait = t.begin_wait(m, kReportSize, 0);
  const std::size_t got = t.receive(m, reply, wait, false).got;
  frame_received(m, reply.first(got));
  return got;
}

struct ReadOutcome {
  std::uint16_t result;  // 2 when at least one chunk stored a register, otherwise 1
  Reason reason;
};

ReadOutcome usb_read(const Transport &t, MasterState &m, std::uint16_t startreg, std::uint16_t regscnt) {
  if (!image_fits(startreg, regscnt)) return {1, Reason::Refused};
  ReadOutcome out{1, Reason::Timeout};
  for (std::uint32_t done = 0; done < regscnt; done += kReadChunkRegs) {
    const auto first = static_cast<std::uint16_t>(startreg + done);
    const auto c = static_cast<std::uint16_t>(regscnt - done < kReadChunkRegs ? regscnt - done : kReadChunkRegs);
    std::uint8_t request[kReportSize];
    build_usb_read_request(Report(request), first, c);
    if (send_report(t, m, std::span(request)) == Reason::NoLink) return {1, Reason::NoLink};
    platform::sleep_ms(kReadPauseMs);
    std::uint8_t reply[kReportSize] = {};
    const std::size_t got = take_report(t, m, std::span(reply));
    const std::span<std::uint16_t> dest(&m.Img->MBRegsArea[first], c);
    const bool stored = take_usb_read_reply(std::span<const std::uint8_t>(reply, got), dest) > 0;
    // A report too short to hold a register is no answer either.
    const Reason chunk = stored ? Reason::Ok : got == 0 ? Reason::Timeout : Reason::BadFrame;
    tally(m, chunk);
    if (stored) out = {2, Reason::Ok};
    else if (out.result != 2 && chunk == Reason::BadFrame) out.reason = Reason::BadFrame;
  }
  if (regscnt == 0) out.reason = Reason::Refused;  // nothing was asked for, nothing went out
  return out;
}

SendResult usb_read_send(const Link &l, MasterState &m, const ReadRequest &r) {
  const ReadOutcome o = usb_read(*l.transport, m, r.start, r.count);
  m.UsbRes = o.result;
  m.UsbReason = o.reason;
  // Ok when reports went out, whatever came back; the collecting phase tells that.
  const bool sent = o.reason != Reason::NoLink && o.reason != Reason::Refused;
  return {sent ? Reason::Ok : o.reason};
}

// Nothing is read here: the sending phase already stored the registers.
CollectResult usb_read_collect(const Link &, MasterState &m, const ReadRequest &, std::span<std::uint8_t, kReplyArea>) {
  if (m.UsbRes == 2) return {Collect::Accepted, Reason::Ok};
  return {Collect::Rejected, m.UsbReason, {Verdict::NoReply}};
}

// 2 when every chunk was answered, 0 at the first that was not. A count of 0
// still sends one report, with no register.
WriteOutcome usb_write(const Link &l, MasterState &m, const WriteRequest &w) {
  std::uint32_t done = 0;
  do {
    const std::uint32_t c = w.regscnt - done < kWriteChunkRegs ? w.regscnt - done : kWriteChunkRegs;
    std::uint8_t request[kReportSize];
    build_usb_write_request(Report(request), static_cast<std::uint16_t>(w.numreg + done),
                            w.values.subspan(2 * done, 2 * c));
    if (send_report(*l.transport, m, std::span(request)) == Reason::NoLink) return {0, Reason::NoLink};
    std::uint8_t reply[kReportSize] = {};
    if (take_report(*l.transport, m, std::span(reply)) == 0) {
      tally(m, Reason::Timeout);
      return {0, Reason::Timeout, {Verdict::NoReply}};
    }
    tally(m, Reason::Ok);
    done += kWriteChunkRegs;
  } while (done < w.regscnt);
  return {2, Reason::Ok};
}

std::uint16_t usb_max_write_regs(const Link &) { return kMaxWriteRegs; }

// The reports carry register reads and writes and nothing else.
bool usb_carries(const Link &, std::uint8_t fc) { return fc == 3 || fc == 4 || fc == 6 || fc == 16; }

Exchanged usb_exchange(const Link &, MasterState &, const ExchangeRequest &, std::span<std::uint8_t, kReplyArea>) {
  return {Reason::Refused};
}

// The whole read is done in its sending call: nothing is ever due.
bool usb_overlaps(const Link &) { return false; }

// Its collecting call only reports what the sending call did.
Due usb_due(const Link &, MasterState &, const PendingRead &, std::uint64_t) { return {Due::Ready}; }
void usb_take_in(const Link &, MasterState &) {}

}  // namespace

constinit const LinkOps usb_ops{usb_ready,   usb_read_fits,      usb_read_send, usb_read_collect,
                                usb_write,   usb_max_write_regs, usb_exchange,  usb_carries,
                                usb_overlaps, usb_due,           usb_take_in};

}  // namespace qvx::links
