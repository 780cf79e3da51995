// Host names of the TCP target, turned into the dotted IPv4 address the
// library connects to.
#pragma once

#include <string>

namespace qvx::cli {

struct Resolved {
  std::string address;  // dotted IPv4; empty when the name did not resolve
  std::string error;    // why not, for the failure line
};

// A dotted IPv4 address is taken as it is; a name is looked up (IPv4 only),
// and the first address found is used.
Resolved resolve_ipv4(const std::string &host);

}  // namespace qvx::cli
