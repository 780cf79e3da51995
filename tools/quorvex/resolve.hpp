// Whether the network target's name resolves: asked only after a connect
// failed, to tell a name that does not resolve from a host that does not
// answer.
#pragma once

#include <string>

namespace qvx::cli {

// True when `host` (a name or an IP literal) gives at least one address.
bool resolves(const std::string &host);

}  // namespace qvx::cli
