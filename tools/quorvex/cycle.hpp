// The poll cycle: every slave of every target polled once.
//
// One target polls its slaves one after another, each poll waiting for its
// reply, as it always has. Several targets are polled together from this
// one thread: every target's request goes out before any reply is awaited,
// and a target is taken up again as soon as QuorvexMaster::WaitAny says its
// reply is in, its link failed or its own reply limit passed. A request that
// a reply calls for (another table, the pair before a register) goes out
// then, while the others' replies travel. So a silent target costs the
// others nothing, and the cycle lasts about the longest limit of a silent
// one.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"
#include "poller.hpp"
#include "quorvex/quorvex.hpp"
#include "report.hpp"

namespace qvx::cli {

// One target: its own options, master, poller, report and counts.
struct Station {
  // `name`: "host:port" when the target is one of several, else empty.
  Station(Options options, std::string name)
      : o(std::move(options)), label(std::move(name)), poller(m, o), report(o, label) {}
  Options o;
  std::string label;
  QuorvexNET::QuorvexMaster m;
  Poller poller;
  Report report;
  std::uint32_t sent = 0, answered = 0;  // polls made and answered, over every cycle
  std::size_t unit_at = 0;               // the slave polled now, in o.units
  bool waiting = false;                  // a reply is awaited
};

// The stations of the options: one, or one per target of the list.
std::vector<std::unique_ptr<Station>> make_stations(const Options &o);

class Cycle {
 public:
  // `stop` set (Ctrl-C): the poll under way ends the cycle and is not counted.
  Cycle(std::vector<std::unique_ptr<Station>> &stations, const volatile std::sig_atomic_t &stop);
  // Polls every slave of every target once, as poll `number`.
  void run(std::uint32_t number);

 private:
  // The station's request went out (`waiting`) or its poll is over: reports
  // the polls that are over and starts the next slave's, until one waits
  // for its reply (true) or the station's cycle is done (false).
  bool go_on(Station &s, bool waiting);

  std::vector<std::unique_ptr<Station>> &stations_;
  std::vector<QuorvexNET::QuorvexMaster *> masters_;
  std::vector<Station *> order_;  // this cycle's order of sending: open links first
  const volatile std::sig_atomic_t &stop_;
  bool together_;
  std::uint32_t number_ = 0;
};

}  // namespace qvx::cli
