// Per-poll times of one row and what the table shows of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Samples {
  std::vector<double> us;  // one per poll, microseconds

  double quantile(double q) const {
    if (us.empty()) return 0;
    std::vector<double> s = us;
    std::sort(s.begin(), s.end());
    const std::size_t i = std::min(s.size() - 1, static_cast<std::size_t>(q * static_cast<double>(s.size() - 1) + 0.5));
    return s[i];
  }
  double median() const { return quantile(0.5); }
  double p99() const { return quantile(0.99); }
};

}  // namespace bench
