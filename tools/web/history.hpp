// The last hour of every polled value, kept by the server so that a value
// ticked in the page shows its history at once. One frame per poll, or per
// step when polls come faster: the newest poll of each step stands for it.
// The step is one second unless the values are so many that an hour of them
// would pass the memory budget; then it is longer, never the span shorter.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qvx::web {

class History {
 public:
  static constexpr double kSpanMs = 3600.0 * 1000;
  static constexpr std::size_t kBudget = 32u << 20;  // bytes of values

  // The values polled from now on, each by its key. Values whose key stays
  // keep their history; the others start empty.
  void set_columns(const std::vector<std::string> &keys);
  // One poll at `t_ms` (ms since the epoch): a value per column, NaN where none came.
  void add(double t_ms, const std::vector<double> &values);
  // The times and values of `key`, oldest first; false when it is not polled.
  bool series(const std::string &key, std::vector<double> &t, std::vector<double> &v) const;
  double step_ms() const;

 private:
  struct Frame {
    double t;
    std::vector<double> v;
  };
  mutable std::mutex mu_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::size_t> index_;
  std::deque<Frame> frames_;
  double step_ms_ = 1000;
};

}  // namespace qvx::web
