// The one table the benchmark prints: a row per measure, a column per
// contender, and the ratios that the targets are stated in.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace bench {

struct Row {
  std::string measure;
  double quorvex = NAN, libmodbus = NAN, floor = NAN;
  int decimals = 1;
};

class Table {
 public:
  void add(Row r) { rows_.push_back(std::move(r)); }
  std::string markdown() const;

 private:
  std::vector<Row> rows_;
};

}  // namespace bench
