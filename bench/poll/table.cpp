#include "table.hpp"

#include <cstdio>

namespace bench {
namespace {

std::string num(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string ratio(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b == 0) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.2fx", a / b);
  return s;
}

}  // namespace

std::string Table::markdown() const {
  std::string out =
      "| Measure | Quorvex | libmodbus | Floor | Quorvex / floor | libmodbus / floor | Quorvex / libmodbus |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const Row &r : rows_) {
    out += "| " + r.measure + " | " + num(r.quorvex, r.decimals) + " | " + num(r.libmodbus, r.decimals) + " | " +
           num(r.floor, r.decimals) + " | " + ratio(r.quorvex, r.floor) + " | " + ratio(r.libmodbus, r.floor) +
           " | " + ratio(r.quorvex, r.libmodbus) + " |\n";
  }
  return out;
}

}  // namespace bench
