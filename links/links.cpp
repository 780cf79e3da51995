// Every link: a framing on a transport, or a link of its own. A new link is
// its LinkKind name and one line here; a new framing or transport is one
// file of its own.
#include <iterator>

#include "core/master_state.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

constexpr Link framed(const Framing &f, const Transport &t) { return {&framed_ops, &f, &t}; }

// In LinkKind order.
constinit const Link kLinks[] = {
    /* Tcp    */ framed(mbap_framing, tcp_stream),
    /* Serial */ framed(rtu_framing, serial_line),
    /* Usb    */ {&usb_ops, nullptr, &hid_reports},
    /* RtuOverTcp */ framed(rtu_framing, tcp_stream),
    /* Udp    */ framed(mbap_framing, udp_datagrams),
    /* Tls    */ framed(mbap_framing, tls_stream),
};
static_assert(std::size(kLinks) == kLinkKinds);

}  // namespace

const Link &selected(const MasterState &m) { return kLinks[static_cast<std::size_t>(m.Link)]; }

}  // namespace qvx::links
