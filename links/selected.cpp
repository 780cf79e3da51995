/*
 * Maps the stored link kind to its link object; any kind but Tcp or Usb gets the serial link.
 */
#include "core/master_state.hpp"
#include "links/link.hpp"

namespace qvx::links {

const Link &selected() {
  switch (selected_link_kind()) {
    case LinkKind::Tcp: return tcp_link;
    case LinkKind::Usb: return usb_link;
    case LinkKind::Serial: break;
  }
  return serial_link;
}

}  // namespace qvx::links
