// What the gateway tells its operator, on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace qvx::gw {

inline void say(const std::string &s) { std::fprintf(stderr, "quorvex-gateway: %s\n", s.c_str()); }

}  // namespace qvx::gw
