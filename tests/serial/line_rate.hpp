#pragma once

#include <cstdint>

namespace qvx::test {

// The output and input rates a tty runs at, in bits per second, as the
// kernel's custom-rate interface reports them (any rate, not only B-codes).
bool line_rates(int fd, std::uint32_t *out, std::uint32_t *in);

}  // namespace qvx::test
