#include "links/late_guard.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// 3.5 characters of silence, in whole milliseconds, at least 2: what ends a
// frame on a line. A stream has no characters; the same 2 ms do there.
std::uint64_t quiet_ms(const Transport &t, const MasterState &m) {
  constexpr std::uint64_t kLeast = 2;
  if (t.bounds != Bounds::Silence) return kLeast;
  const std::uint64_t us = std::uint64_t{m.Line.pace.char_us} * 35 / 10;
  return std::max(kLeast, (us + 999) / 1000);
}

}  // namespace

void note_wait(MasterState &m, std::uint64_t limit_ms) { m.Guard.limit_ms = limit_ms; }

void fear_late_reply(MasterState &m) { m.Guard.until_ms = platform::now_ms() + m.Guard.limit_ms; }

void await_late_reply(const Transport &t, MasterState &m) {
  const LateGuard g = m.Guard;
  m.Guard.until_ms = 0;
  if (g.until_ms == 0) return;
  // A line that never falls quiet is not waited on past one more limit.
  const std::uint64_t cap = g.until_ms + g.limit_ms;
  const std::uint64_t quiet = quiet_ms(t, m);
  std::uint64_t last = 0;  // when bytes last came during this wait
  for (;;) {
    t.take_in(m);
    const std::uint64_t now = platform::now_ms();
    if (!t.in_hand(m).empty()) {
      last = now;
      t.discard(m);
    }
    bool socket = false;
    const std::int64_t h = t.handle(m, &socket);
    if (h < 0 || (socket && m.Sock.failed) || now >= cap) return;
    const std::uint64_t until = std::min(cap, std::max(g.until_ms, last == 0 ? 0 : last + quiet));
    if (now >= until) return;
    platform::WaitItem item{h, socket, false};
    platform::wait_readable(&item, 1, static_cast<std::uint32_t>(until - now));
  }
}

}  // namespace qvx::links
