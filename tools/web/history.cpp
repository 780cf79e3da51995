/*
 * Keeps a time-ordered deque of frames, each holding one double per column, with index_ mapping a
 * key to its column. Every frame must be as wide as keys_, so set_columns rebuilds the stored
 * frames while add refuses rows of another width. One mutex guards it all, which lets series run
 * on another thread than add.
 */
#include "history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvx::web {

void History::set_columns(const std::vector<std::string> &keys) {
  std::lock_guard<std::mutex> lock(mu_);
  // For each new column, its old position or -1. It is built before index_ is cleared, since that
  // still describes the old frames.
  std::vector<std::ptrdiff_t> from(keys.size(), -1);
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (const auto it = index_.find(keys[i]); it != index_.end()) from[i] = static_cast<std::ptrdiff_t>(it->second);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (Frame &f : frames_) {
    std::vector<double> v(keys.size(), nan);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (from[i] >= 0) v[i] = f.v[static_cast<std::size_t>(from[i])];
    f.v = std::move(v);
  }
  keys_ = keys;
  index_.clear();
  for (std::size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
  // With 2000 keys, 33554432 / 16000 gives 2097 frames, a step of about 1717 ms; with 1000 keys,
  // 4194 is clamped to 3600, a step of 1000 ms. The inner max avoids dividing by zero when there
  // are no keys.
  const std::size_t frames = std::clamp<std::size_t>(kBudget / (sizeof(double) * std::max<std::size_t>(1, keys_.size())),
                                                     60, 3600);
  step_ms_ = kSpanMs / static_cast<double>(frames);
}

void History::add(double t_ms, const std::vector<double> &values) {
  std::lock_guard<std::mutex> lock(mu_);
  if (values.size() != keys_.size()) return;
  // With a 1000 ms step, polls at 5200 and 5900 both floor to 5, so the second replaces the first.
  if (!frames_.empty() && std::floor(frames_.back().t / step_ms_) == std::floor(t_ms / step_ms_))
    frames_.back() = {t_ms, values};
  else
    frames_.push_back({t_ms, values});
  while (!frames_.empty() && frames_.front().t < t_ms - kSpanMs) frames_.pop_front();
}

bool History::series(const std::string &key, std::vector<double> &t, std::vector<double> &v) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  t.clear();
  v.clear();
  for (const Frame &f : frames_) {
    t.push_back(f.t);
    v.push_back(f.v[it->second]);
  }
  return true;
}

double History::step_ms() const {
  std::lock_guard<std::mutex> lock(mu_);
  return step_ms_;
}

}  // namespace qvx::web
