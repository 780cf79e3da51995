/*
 * Shows what the gateway would ask of each device, without asking it. Each device is run through
 * plan_requests, and the resulting requests are printed under a heading for the device, with the
 * number of requests in a cycle summed up at the end.
 */
#include "check.hpp"

#include <cstdio>

#include "plan.hpp"

namespace qvx::gw {

const char *table_word(Table t) {
  switch (t) {
    case Table::Holding: return "holding";
    case Table::Input: return "input";
    case Table::Coils: return "coil";
    case Table::Inputs: return "discrete";
  }
  return "";
}

std::string plan_text(const std::vector<const Device *> &devices) {
  std::string out;
  std::size_t total = 0;
  for (const Device *d : devices) {
    const auto plan = plan_requests(*d);
    total += plan.size();
    const LinkUrl &l = d->link;
    // The echo appears only where it is declared and the frames are RTU or ASCII; 0, still to be
    // learned, prints nothing.
    out += d->name + "  " + l.key() + (l.serial() ? " at " + l.line_settings() : "") +
           (l.serial_frames() && l.echo ? std::string(", echo ") + echo_name(l.echo) : "") +
           "  unit " + std::to_string(d->unit) + "  every " + std::to_string(d->period_ms) + " ms  max_gap " +
           std::to_string(d->max_gap) + "\n";
    for (const Request &r : plan) {
      char head[96];
      // The second address is the last one read, not the one after it: start 100 and count 10
      // print as 100..109.
      std::snprintf(head, sizeof head, "  %-8s %5u..%-5u %4u %-10s", table_word(r.table), unsigned{r.start},
                    unsigned{r.start} + r.count - 1u, unsigned{r.count}, cli::is_bit_table(r.table) ? "bits" : "registers");
      out += head;
      for (std::size_t i : r.points) out += " " + d->points[i].name;
      out += "\n";
    }
  }
  out += std::to_string(devices.size()) + (devices.size() == 1 ? " device, " : " devices, ") + std::to_string(total) +
         (total == 1 ? " request a cycle\n" : " requests a cycle\n");
  return out;
}

}  // namespace qvx::gw
