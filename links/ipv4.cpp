/*
 * Checks the text in one forward pass, returning at the first character that breaks the form.
 */
#include "links/ipv4.hpp"

namespace qvx::links {

bool is_dotted_ipv4(const char *text) {
  if (text == nullptr) return false;
  const char *p = text;
  for (int field = 0; field < 4; ++field) {
    if (field > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // leading zero
    unsigned v = 0;
    int digits = 0;
    // A fourth digit is taken only to fail the count below, so v never passes 9999.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      ++digits;
    }
    if (digits > 3 || v > 255) return false;
  }
  return *p == '\0';
}

}  // namespace qvx::links
