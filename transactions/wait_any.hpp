// Collecting from many masters in the order their replies come: which of
// them can take a reply without a wait, and how long until one can.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/master_state.hpp"
#include "links/link.hpp"
#include "platform/platform.hpp"

namespace qvx {

// Of the master's reads waiting for a reply, the one that can be collected
// first, without taking anything in.
links::Due master_due(MasterState &m, std::uint64_t now);

// Waits on the links of the masters whose reads wait, at most `ms`, and
// takes in what came on those that woke. `at(i)` gives master i or null.
template <class At>
void wait_links(const At &at, std::uint16_t n, std::uint32_t ms);

// The index of a master whose read waiting for its reply can be collected
// without a wait (its reply is in, its link failed, or its limit counted
// from the request passed); that master's next collecting call waits for
// nothing. -1 when none became so within `timeout_ms`, -2 when none of them
// has a read waiting. `at(i)` gives master i, or null, which is passed
// over; a master given twice is found at one of its places. Masters that
// can collect are named in turn, beginning after the one the last call
// named (the first master given keeps that place).
//
// One pass over the masters finds one that can collect now; otherwise one
// wait on all their links, as long as the nearest limit or the caller's
// timeout allows, takes in what comes, and the pass runs again. Replies
// that came together are all taken in by that one wait, so the calls that
// follow find them without a system call.
template <class At>
std::int32_t wait_any(const At &at, std::uint16_t n, std::uint32_t timeout_ms) {
  constexpr std::uint64_t kNever = ~std::uint64_t{0};
  if (n == 0) return -2;
  // Each look begins after the master the last one named (the first master
  // given keeps the place): replies come in about the order the requests
  // went, and a look from the start would pass every master collected.
  MasterState *first = nullptr;
  for (std::uint16_t i = 0; i < n && first == nullptr; ++i) first = at(i);
  const std::uint16_t from = first != nullptr && first->ScanFrom < n ? first->ScanFrom : 0;
  const std::uint64_t end = platform::now_ms() + timeout_ms;
  for (bool waited = false;; waited = true) {
    const std::uint64_t now = platform::now_ms();
    std::uint64_t nearest = kNever;
    for (std::uint16_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::uint16_t>(from + k < n ? from + k : from + k - n);
      MasterState *m = at(i);
      if (m == nullptr) continue;
      const links::Due d = master_due(*m, now);
      if (d.kind == links::Due::Ready) {
        m->Reported = true;
        first->ScanFrom = static_cast<std::uint16_t>(i + 1);
        return i;
      }
      if (d.kind == links::Due::Waiting) nearest = std::min(nearest, d.due_ms);
    }
    if (nearest == kNever) return -2;
    if (waited && now >= end) return -1;
    // Until the nearest limit passes or the caller's timeout ends; one look
    // without a wait even when the timeout is 0.
    const std::uint64_t until = std::min(end, nearest);
    wait_links(at, n, static_cast<std::uint32_t>(until > now ? until - now : 0));
  }
}

// One group of links to wait on, filled by wait_links.
struct WaitGroup {
  platform::WaitItem items[platform::kMaxWaitItems];
  MasterState *who[platform::kMaxWaitItems];
  std::size_t k = 0;
  int woke = 0;
  // Adds master `m` if its read waits; false when the group is full.
  bool add(MasterState &m, std::uint64_t now);
  // Waits at most `ms` on the group, takes in what came, and empties it.
  void flush(std::uint32_t ms);
};

template <class At>
void wait_links(const At &at, std::uint16_t n, std::uint32_t ms) {
  WaitGroup g;
  bool grouped = false;
  const std::uint64_t now = platform::now_ms();
  for (std::uint16_t i = 0; i < n; ++i) {
    MasterState *m = at(i);
    if (m == nullptr) continue;
    if (!g.add(*m, now)) {
      // More links than one wait takes: each group is looked at without a
      // wait, and then the whole gets a short sleep.
      grouped = true;
      g.flush(0);
      g.add(*m, now);
    }
  }
  if (!grouped) return g.flush(ms);
  g.flush(0);
  if (g.woke == 0) platform::sleep_ms(std::min<std::uint32_t>(ms, 1));
}

}  // namespace qvx
