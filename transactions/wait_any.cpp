#include "transactions/wait_any.hpp"

#include "links/transport.hpp"

namespace qvx {

links::Due master_due(MasterState &m, std::uint64_t now) {
  const links::Link &link = links::selected(m);
  links::Due best{links::Due::Idle};
  const auto look = [&](bool waiting, const PendingRead &p) {
    if (!waiting || best.kind == links::Due::Ready) return;
    const links::Due d = link.due(m, p, now);
    const bool sooner = d.kind == links::Due::Waiting && (best.kind == links::Due::Idle || d.due_ms < best.due_ms);
    if (d.kind == links::Due::Ready || sooner) best = d;
  };
  look(m.mbstate == 1, m.Pending);
  look(m.CoilRead.state == 1, m.CoilRead.pending);
  look(m.InputRead.state == 1, m.InputRead.pending);
  return best;
}

bool WaitGroup::add(MasterState &m, std::uint64_t now) {
  if (master_due(m, now).kind != links::Due::Waiting) return true;
  if (k == platform::kMaxWaitItems) return false;
  bool socket = false;
  const std::int64_t h = links::selected(m).transport->handle(m, &socket);
  items[k] = {h, socket, false};
  who[k++] = &m;
  return true;
}

void WaitGroup::flush(std::uint32_t ms) {
  const int r = k == 0 ? 0 : platform::wait_readable(items, k, ms);
  if (k == 0 && ms != 0) platform::sleep_ms(ms);  // nothing to wait on but the clock
  for (std::size_t j = 0; r > 0 && j < k; ++j)
    if (items[j].ready) links::selected(*who[j]).take_in(*who[j]);
  woke += r > 0 ? r : 0;
  k = 0;
}

}  // namespace qvx
