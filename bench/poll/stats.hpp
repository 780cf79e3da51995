// Per-poll figures of one contender, round by round, and what the table
// shows of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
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
  double mean() const { return us.empty() ? 0 : std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()); }
};

using Stat = double (Samples::*)() const;

// One contender's samples in rounds: ratios are taken round by round, so a
// slow spell of the machine falls on every contender of that round alike.
struct Series {
  std::vector<Samples> rounds;

  Samples pooled() const {
    Samples all;
    for (const Samples &r : rounds) all.us.insert(all.us.end(), r.us.begin(), r.us.end());
    return all;
  }
  // The same value in every one of `n` rounds: a floor that is computed,
  // not measured (the line time of a serial exchange).
  static Series constant(double v, std::size_t n) {
    Series s;
    s.rounds.assign(n, Samples{{v}});
    return s;
  }
};

// stat(a) / stat(b) of each round both took part in.
inline std::vector<double> per_round(const Series &a, const Series &b, Stat stat) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); ++i) {
    const double d = (b.rounds[i].*stat)();
    if (!a.rounds[i].us.empty() && !b.rounds[i].us.empty() && d != 0) out.push_back((a.rounds[i].*stat)() / d);
  }
  return out;
}

}  // namespace bench
