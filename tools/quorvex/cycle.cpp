#include "cycle.hpp"

#include "link.hpp"

namespace qvx::cli {
namespace {

// How long one wait for replies lasts at most, so that Ctrl-C ends a cycle
// of several targets at once.
constexpr std::uint32_t kWaitSliceMs = 50;

}  // namespace

std::vector<std::unique_ptr<Station>> make_stations(const Options &o) {
  std::vector<std::unique_ptr<Station>> out;
  if (o.targets.empty()) {
    out.push_back(std::make_unique<Station>(o, std::string()));
    return out;
  }
  for (const Target &t : o.targets) {
    Options one = o.for_target(t);
    std::string name = host_and_port(one);
    out.push_back(std::make_unique<Station>(std::move(one), std::move(name)));
  }
  return out;
}

Cycle::Cycle(std::vector<std::unique_ptr<Station>> &stations, const volatile std::sig_atomic_t &stop)
    : stations_(stations), stop_(stop), together_(stations.size() > 1) {
  for (auto &s : stations_) masters_.push_back(&s->m);
}

bool Cycle::go_on(Station &s, bool waiting) {
  for (;;) {
    // Together, a request whose send failed (and took the link with it)
    // leaves nothing to wait for: its collecting call says so at once.
    while (together_ && waiting && s.m.ReplyTimeLeft() < 0) waiting = s.poller.collect();
    if (waiting) return true;
    if (stop_) return false;  // a poll cut short by Ctrl-C is not counted
    const std::uint8_t unit = s.o.units[s.unit_at];
    const PollResult &r = s.poller.result();
    ++s.sent;
    if (r.outcome == PollOutcome::Answered) ++s.answered;
    s.report.poll(number_, unit, r, s.poller.resolve_error(), s.m);
    if (++s.unit_at == s.o.units.size()) return false;
    waiting = s.poller.start(s.o.units[s.unit_at]);
  }
}

void Cycle::run(std::uint32_t number) {
  number_ = number;
  // Targets whose link is open send first: a connect that has to wait
  // (a target that is down) then holds back no request, only the
  // collecting of replies that are on their way meanwhile.
  order_.clear();
  for (const bool open : {true, false})
    for (auto &s : stations_)
      if (s->poller.connected() == open) order_.push_back(s.get());
  for (Station *s : order_) {
    if (stop_) return;
    s->unit_at = 0;
    s->waiting = go_on(*s, s->poller.start(s->o.units[0]));
    while (!together_ && s->waiting) s->waiting = go_on(*s, s->poller.collect());
  }
  while (together_ && !stop_) {
    const std::int32_t i =
        QuorvexNET::QuorvexMaster::WaitAny(masters_.data(), static_cast<std::uint16_t>(masters_.size()), kWaitSliceMs);
    if (i == -2) break;  // no read waits: every target's cycle is done
    if (i < 0) continue;
    Station &s = *stations_[static_cast<std::size_t>(i)];
    s.waiting = go_on(s, s.poller.collect());
  }
}

}  // namespace qvx::cli
