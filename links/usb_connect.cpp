#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"

namespace qvx::links {

std::uint16_t connect_usb() {
  char path[1000] = {};
  finish(Reason::NotFound);
  if (!platform::hid_find(path, sizeof path)) return 0;
  release_port();  // shared with the serial link: never leak the held one
  master.PortHandle = platform::hid_open(path);
  if (master.PortHandle == platform::kNoHandle) return 0;
  // The read cycle starts over; its function code stays, the reports carry none.
  select_link(LinkKind::Usb);
  master.mbstate = 0;
  restart_bit_reads();
  reset_counters();
  finish(Reason::Ok);
  return 1;
}

}  // namespace qvx::links
