#pragma once

namespace qvx::links {

// Strict dotted IPv4 text: four decimal fields 0-255, no leading zeros, no
// spaces or anything after. Host names are not addresses.
bool is_dotted_ipv4(const char *text);

}  // namespace qvx::links
