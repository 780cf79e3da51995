// One poll() wait on one descriptor, resumed after signals with the time
// that is left. A time-out leaves errno at ETIMEDOUT.
#pragma once

#include <poll.h>

#include "platform/platform.hpp"

namespace qvx::platform {

Wait poll_wait(int fd, short events, int timeout_ms);

}  // namespace qvx::platform
