// The polling read: the phase in the master state decides whether a call
// sends the request or collects its reply.
#include "transactions/read_cycle.hpp"

#include <algorithm>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "links/link.hpp"

namespace qvx {
namespace {

// A rejected reply switches to the other read function code, so a device
// that refuses holding registers gets asked for input registers next.
std::uint16_t fail_read() {
  master.mbstate = 0;
  master.CodeMBReadCmd = master.CodeMBReadCmd == 3 ? 4 : 3;
  return 1;
}

}  // namespace

std::uint16_t refresh_read(std::uint16_t adr, std::uint16_t startreg, std::uint16_t regscnt) {
  const links::Link &link = links::selected();
  if (!link.ready()) return 1;

  // A one-register read asks for two: the device sees at least a pair.
  const std::uint16_t count = regscnt == 1 ? 2 : regscnt;
  const links::ReadRequest req{static_cast<std::uint8_t>(adr), master.CodeMBReadCmd, startreg, count};
  if (!link.read_fits(req)) return 1;

  if (master.mbstate == 0) {
    if (!link.read_send(req)) return 0;
    master.mbstate = 1;
    return 0;
  }

  // Not cleared: every link judges only the bytes it received into it, and
  // clearing a kilobyte per poll costs more than the rest of the call.
  std::uint8_t area[links::kReplyArea];
  const links::CollectResult got = link.read_collect(req, std::span<std::uint8_t, links::kReplyArea>(area));
  switch (got.kind) {
    case links::Collect::Pending: return 1;
    case links::Collect::Rejected: return fail_read();
    case links::Collect::Accepted: break;
  }
  // Never more than was asked for, never past the image.
  const std::span<std::uint8_t> taken = got.judged.regs;
  std::span<std::uint8_t> regs = taken.first(std::min<std::size_t>(taken.size(), std::size_t{count} * 2));
  if (!image_fits(startreg, static_cast<std::uint32_t>((regs.size() + 1) / 2))) return fail_read();
  if (!regs.empty()) store_register_bytes(startreg, regs);
  master.mbstate = 0;
  return 2;
}

}  // namespace qvx
