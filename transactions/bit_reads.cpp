#include "transactions/bit_reads.hpp"

#include "core/bit_image.hpp"
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/report.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "transactions/read_cycle.hpp"

namespace qvx {
namespace {

struct Table {
  BitReadCycle &cycle;
  std::uint8_t *bits;
  std::uint8_t fc;
  ReadKind kind;
};

Table table_of(MasterState &m, BitTable t) {
  if (t == BitTable::Coils) return {m.CoilRead, m.Img->MBBitsArea.coils, kFcReadCoils, ReadKind::Coils};
  return {m.InputRead, m.Img->MBBitsArea.inputs, kFcReadInputs, ReadKind::Inputs};
}

std::uint16_t end_bits(MasterState &m, BitReadCycle &cycle, Reason r, std::uint8_t exception = 0) {
  cycle.state = 0;
  finish(m, r, exception);
  return 1;
}

}  // namespace

std::uint16_t refresh_bits(MasterState &m, BitTable which, std::uint16_t adr, std::uint16_t start,
                           std::uint16_t count) {
  const links::Link &link = links::selected(m);
  if (!link.ready(m)) {
    finish(m, Reason::NoLink);
    return 1;
  }
  const Table t = table_of(m, which);
  // What the link, the protocol and the bit image cannot carry is never sent.
  if (!link.carries(t.fc) || count == 0 || count > kMaxReadBits || !bits_fit(start, count)) {
    finish(m, Reason::Refused);
    return 1;
  }
  // A line with no port held: nothing can go out, and nothing come back.
  bool socket = false;
  if (link.transport->handle(m, &socket) < 0) return end_bits(m, t.cycle, Reason::NoLink);
  links::ReadRequest req{static_cast<std::uint8_t>(adr), t.fc, start, count, 0,
                         collecting_reads(m).without(t.kind)};

  if (t.cycle.state == 0) return send_read(m, link, req, t.cycle.state, t.cycle.pending);

  // The reply waiting answers another block: it must not be stored here. The
  // read is given up, and the next call sends this one.
  if (!same_block(t.cycle.pending, req)) {
    give_up(m, link, t.cycle.pending, req.others);
    return end_bits(m, t.cycle, Reason::Refused);
  }
  req = collecting_request(m, req, t.cycle.pending);
  std::uint8_t area[links::kReplyArea];
  const links::CollectResult got = link.read_collect(m, req, std::span<std::uint8_t, links::kReplyArea>(area));
  switch (got.kind) {
    case links::Collect::Pending: finish(m, got.reason); return 1;
    case links::Collect::Rejected: return end_bits(m, t.cycle, got.reason, got.judged.exception);
    case links::Collect::Accepted: break;
  }
  store_bits(t.bits, start, count, got.judged.regs);
  t.cycle.state = 0;
  finish(m, Reason::Ok);
  return 2;
}

}  // namespace qvx
