/*
 * Times whole runs of the quorvex poller and of mbpoll, one process per poll, and adds two rows
 * for the given link. Each program also gets a floor, a run that merely starts it, so the second
 * row can show the time spent above start-up. When mbpoll does not run, its cells stay empty and
 * the rest goes on.
 */
#include <algorithm>
#include <cstdio>

#include "command.hpp"
#include "rounds.hpp"
#include "run.hpp"

namespace bench {
namespace {

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The median over rounds of (median of a) - (median of b).
double above(const Series &a, const Series &b) {
  // Medians are subtracted round by round, so a slow spell that hits both programs in a round
  // largely cancels out. For an even number of rounds, say 4, the upper of the two middle values
  // (index 2) is taken.
  std::vector<double> d;
  for (std::size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); ++i)
    d.push_back(a.rounds[i].median() - b.rounds[i].median());
  if (d.empty()) return NAN;
  std::sort(d.begin(), d.end());
  return d[d.size() / 2];
}

}  // namespace

bool invocation_rows(Run &r, const std::string &link, const std::vector<std::string> &quorvex_args,
                     const std::vector<std::string> &mbpoll_args) {
  // Until the poller has --version, --help is the cheapest run that starts
  // the program and does nothing else.
  std::string start_up = "--version";
  auto floor = command_poller({QUORVEX_CLI_PATH, start_up});
  if (!floor->poll()) {
    start_up = "--help";
    floor = command_poller({QUORVEX_CLI_PATH, start_up});
  }
  auto mine = command_poller(with({QUORVEX_CLI_PATH, "-1"}, quorvex_args));
  auto theirs = command_poller(with({"mbpoll", "-1"}, mbpoll_args));
  auto theirs_floor = command_poller({"mbpoll", "-V"});
  const bool mbpoll = theirs_floor->poll();
  if (!mbpoll) std::fprintf(stderr, "bench: mbpoll is missing; its cells show \"-\"\n");
  // The order here fixes the indices into m.time below: 0 quorvex, 1 its floor, 2 mbpoll, 3 its
  // floor. The last two exist only when mbpoll ran.
  std::vector<Contender> cs = {{mine.get()}, {floor.get()}};
  if (mbpoll) cs.insert(cs.end(), {{theirs.get()}, {theirs_floor.get()}});
  Measured m;
  if (!run_rounds(cs, {r.n(5, 1), r.n(10, 1), r.n(20, 2), false}, m)) {
    std::fprintf(stderr, "bench: quorvex -1 or mbpoll -1 over %s failed\n", link.c_str());
    return false;
  }
  const Series *l = mbpoll ? &m.time[2] : nullptr;
  const std::string what = "quorvex -1 / mbpoll -1 per invocation, " + link + " read 10 regs";
  r.t.add(Part::kInvocations, timed_row(what + ", median ms (floor: quorvex " + start_up + ")", &Samples::median,
                                        &m.time[0], l, &m.time[1], 1000, 2));
  Row diff{what + ", above start-up (quorvex " + start_up + " / mbpoll -V), median ms",
           above(m.time[0], m.time[1]) / 1000, mbpoll ? above(m.time[2], m.time[3]) / 1000 : NAN, NAN, 2};
  // This row holds differences and has no floor of its own, so ratios are turned off for it.
  diff.ratios = false;
  r.t.add(Part::kInvocations, diff);
  return true;
}

}  // namespace bench
