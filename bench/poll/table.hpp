// The one table the benchmark prints: a row per measure, a column per
// contender, and the ratios that the targets are stated in.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "stats.hpp"

namespace bench {

struct Row {
  Row(std::string m, double q, double l, double f, int d)
      : measure(std::move(m)), quorvex(q), libmodbus(l), floor(f), decimals(d) {}

  std::string measure;
  double quorvex = NAN, libmodbus = NAN, floor = NAN;
  int decimals = 1;
  // Ratios taken round by round (the cell shows their median and range);
  // when empty, the ratio of the cells.
  std::vector<double> q_floor, l_floor, q_lib;
  bool ratios = true;  // false where a ratio means nothing (a difference)
};

// A row of timed rounds: `stat` of the pooled samples of each contender,
// divided by `scale` (1000 for ms), and the same stat's ratios per round.
// Any contender may be missing (nullptr).
Row timed_row(std::string measure, Stat stat, const Series *q, const Series *l, const Series *f, double scale,
              int decimals);

// The table's parts, in the order they are printed (rows are added in the
// order they are measured, which follows the links).
enum class Part { kTcpReads, kRtuReads, kWrites, kFleet, kSyscalls, kInvocations, kInstructions, kAllocations };

class Table {
 public:
  void add(Part p, Row r) { rows_.push_back({p, std::move(r)}); }
  std::string markdown() const;

 private:
  struct Entry {
    Part part;
    Row row;
  };
  std::vector<Entry> rows_;
};

}  // namespace bench
