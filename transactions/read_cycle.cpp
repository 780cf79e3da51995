// The polling read: the phase in the master state decides whether a call
// sends the request or collects its reply. A collecting call takes only the
// reply to the request its sending call made, for the same block.
#include "transactions/read_cycle.hpp"

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "links/link.hpp"

namespace qvx {
namespace {

// Only a device that refuses the table (illegal function, illegal data
// address) makes the next read ask for the other one; a busy or failing
// device, silence and malformed replies leave it as it is.
bool refuses_table(const links::CollectResult &got) {
  return got.reason == Reason::Exception && (got.judged.exception == 1 || got.judged.exception == 2);
}

std::uint16_t end_read(MasterState &m, Reason r, std::uint8_t exception = 0) {
  m.mbstate = 0;
  finish(m, r, exception);
  return 1;
}

}  // namespace

QVX_HOT bool same_block(const PendingRead &p, const links::ReadRequest &r) {
  return p.unit == r.unit && p.fc == r.fc && p.start == r.start && p.count == r.count;
}

QVX_HOT std::uint16_t send_read(MasterState &m, const links::Link &link, const links::ReadRequest &req,
                                std::uint16_t &state, PendingRead &pending) {
  // On a line where replies cannot be told apart, another read still
  // waiting for its reply keeps this request back.
  if (req.others.kinds != 0 && !link.overlaps()) {
    finish(m, Reason::Refused);
    return 1;
  }
  const links::SendResult sent = link.read_send(m, req);
  finish(m, sent.reason);
  if (!link.ready(m)) return 0;  // the send failed and took the link with it
  pending = {req.unit, req.fc, req.start, req.count, sent.id, platform::now_ms()};
  state = 1;
  return 0;
}

void give_up(MasterState &m, const links::Link &link, const PendingRead &p, const Collecting &others) {
  if (link.overlaps()) return;
  std::uint8_t area[links::kReplyArea];
  link.read_collect(m, {p.unit, p.fc, p.start, p.count, p.id, others}, std::span<std::uint8_t, links::kReplyArea>(area));
}

QVX_HOT links::ReadRequest collecting_request(MasterState &m, links::ReadRequest req, const PendingRead &p) {
  req.id = p.id;
  // WaitAny named this master: its call waits for nothing.
  if (m.Reported) req.named_sent_ms = p.sent_ms;
  return req;
}

QVX_HOT std::uint16_t refresh_read(MasterState &m, std::uint16_t adr, std::uint16_t startreg, std::uint16_t regscnt) {
  const links::Link &link = links::selected(m);
  if (!link.ready(m)) {
    finish(m, Reason::NoLink);
    return 1;
  }

  // A one-register read asks for two: the device sees at least a pair.
  const std::uint16_t count = regscnt == 1 ? 2 : regscnt;
  links::ReadRequest req{static_cast<std::uint8_t>(adr), m.CodeMBReadCmd, startreg, count, 0,
                         collecting_reads(m).without(ReadKind::Regs)};
  if (!link.read_fits(req)) {
    finish(m, Reason::Refused);
    return 1;
  }

  if (m.mbstate == 0) return send_read(m, link, req, m.mbstate, m.Pending);

  // The reply waiting is the other block's: it must not be stored here. The
  // read is given up, and the next call sends this one.
  if (!same_block(m.Pending, req)) {
    give_up(m, link, m.Pending, req.others);
    return end_read(m, Reason::Refused);
  }
  req = collecting_request(m, req, m.Pending);

  // Not cleared: every link judges only the bytes it received into it, and
  // clearing a kilobyte per poll costs more than the rest of the call.
  std::uint8_t area[links::kReplyArea];
  const links::CollectResult got = link.read_collect(m, req, std::span<std::uint8_t, links::kReplyArea>(area));
  switch (got.kind) {
    case links::Collect::Pending: finish(m, got.reason); return 1;
    case links::Collect::Rejected:
      if (refuses_table(got)) m.CodeMBReadCmd = m.CodeMBReadCmd == 3 ? 4 : 3;
      return end_read(m, got.reason, got.judged.exception);
    case links::Collect::Accepted: break;
  }
  const std::span<std::uint8_t> regs = got.judged.regs;
  if (!regs.empty()) store_register_bytes(m.Img->MBRegsArea, startreg, regs);
  m.mbstate = 0;
  finish(m, Reason::Ok);
  return 2;
}

}  // namespace qvx
