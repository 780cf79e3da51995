#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"

namespace qvx::links {

std::uint16_t connect_usb(MasterState &m) {
  char path[1000] = {};
  finish(m, Reason::NotFound);
  if (!platform::hid_find(path, sizeof path)) return 0;
  release_port(m);  // shared with the serial link: never leak the held one
  m.PortHandle = platform::hid_open(path);
  if (m.PortHandle == platform::kNoHandle) return 0;
  forget_connection(m);
  // The read cycle starts over; its function code stays, the reports carry none.
  select_link(m, LinkKind::Usb);
  m.mbstate = 0;
  restart_bit_reads(m);
  reset_counters(m);
  finish(m, Reason::Ok);
  return 1;
}

}  // namespace qvx::links
