// A child run with a library preloaded (LD_PRELOAD) ahead of a sanitized
// program: AddressSanitizer refuses to start unless its runtime comes first,
// so the check of that order is turned off for it.
#pragma once

#include <cstdlib>
#include <string>

namespace qvx::test {

// The ASAN_OPTIONS such a child runs with: the test's own, and the order check off.
inline std::string asan_options_for_preload() {
  std::string asan = "verify_asan_link_order=0";
  if (const char *a = std::getenv("ASAN_OPTIONS"); a != nullptr && *a != '\0') asan = std::string(a) + ":" + asan;
  return asan;
}

}  // namespace qvx::test
