#include "transactions/bit_reads.hpp"

#include "core/bit_image.hpp"
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "links/link.hpp"

namespace qvx {
namespace {

struct Table {
  BitReadCycle &cycle;
  std::uint8_t *bits;
  std::uint8_t fc;
  ReadKind kind;
};

Table table_of(BitTable t) {
  if (t == BitTable::Coils) return {master.CoilRead, MBBitsArea.coils, kFcReadCoils, ReadKind::Coils};
  return {master.InputRead, MBBitsArea.inputs, kFcReadInputs, ReadKind::Inputs};
}

}  // namespace

std::uint16_t refresh_bits(BitTable which, std::uint16_t adr, std::uint16_t start, std::uint16_t count) {
  const links::Link &link = links::selected();
  if (!link.ready()) return 1;
  const Table t = table_of(which);
  // What the protocol and the bit image cannot hold is never sent.
  if (!link.carries(t.fc) || count == 0 || count > kMaxReadBits || !bits_fit(start, count)) return 1;
  const auto unit = static_cast<std::uint8_t>(adr);
  const auto others = static_cast<std::uint8_t>(collecting_reads() & ~read_kind_bit(t.kind));
  const links::ReadRequest req{unit, t.fc, start, count, others};

  if (t.cycle.state == 0) {
    // On a line where replies cannot be told apart, another read still
    // waiting for its reply keeps this request back.
    if (others != 0 && !link.overlaps()) return 1;
    if (!link.read_send(req)) return 0;
    t.cycle = {1, unit, start, count};
    return 0;
  }
  std::uint8_t area[links::kReplyArea];
  const std::span<std::uint8_t, links::kReplyArea> into(area);
  // The reply answers the request that went out. A call that asks for
  // another block takes that reply off the link and drops it, so it cannot
  // pass for the answer to a later request; the next call sends afresh.
  if (t.cycle.unit != unit || t.cycle.start != start || t.cycle.count != count) {
    link.read_collect({t.cycle.unit, t.fc, t.cycle.start, t.cycle.count, others}, into);
    t.cycle.state = 0;
    return 1;
  }
  const links::CollectResult got = link.read_collect(req, into);
  if (got.kind == links::Collect::Pending) return 1;
  t.cycle.state = 0;
  if (got.kind == links::Collect::Rejected) return 1;
  store_bits(t.bits, start, count, got.judged.regs);
  return 2;
}

}  // namespace qvx
