// SetQuickWrites comes with a later version of the library. It is detected
// where the benchmark is compiled (not cached at configure time, which would
// go stale when the library grows it), and its rows show "-" until then.
#pragma once

#include "quorvex/quorvex.hpp"

namespace bench {

template <class Q>
constexpr bool kHasQuickWrites = requires(Q &q) { q.SetQuickWrites(true); };
inline constexpr bool kQuickWrites = kHasQuickWrites<QuorvexNET::Quorvex>;

template <class Q>
void set_quick_writes(Q &q, bool on) {
  if constexpr (kHasQuickWrites<Q>) q.SetQuickWrites(on);
  else (void)q, (void)on;
}

}  // namespace bench
