// Windows sockets stay in blocking mode between transfers, so there is no
// cheap transfer that cannot wait: always "not ready", and the link waits
// with select first, as it does for every transfer there.
#include "platform/platform.hpp"

namespace qvx::platform {

int sock_send_now(SockHandle, const std::uint8_t *, int) { return kNotReady; }
int sock_recv_now(SockHandle, std::uint8_t *, int) { return kNotReady; }

}  // namespace qvx::platform
