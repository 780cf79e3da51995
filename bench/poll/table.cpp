/*
 * Turns samples and per-round ratios into the rows of one Markdown table. timed_row fills a Row
 * from up to three series, and markdown orders and formats the rows. A missing contender travels
 * as NAN and is printed as "-".
 */
#include "table.hpp"

#include <algorithm>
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

// The median of the per-round ratios, and their range when there are
// several rounds.
std::string ratio(std::vector<double> v) {
  // Works on its own copy, so the row keeps its round order. `v` must not be empty, which cell
  // checks. With an even count the two middle values are averaged: 1.0, 1.2, 1.4, 2.0 print as
  // "1.30x (1.00-2.00)".
  std::sort(v.begin(), v.end());
  char s[64];
  const double mid = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  if (v.size() == 1) std::snprintf(s, sizeof s, "%.2fx", mid);
  else std::snprintf(s, sizeof s, "%.2fx (%.2f-%.2f)", mid, v.front(), v.back());
  return s;
}

std::string cell(const Row &r, const std::vector<double> &rounds, double a, double b) {
  if (!r.ratios) return "-";
  return rounds.empty() ? ratio(a, b) : ratio(rounds);
}

}  // namespace

Row timed_row(std::string measure, Stat stat, const Series *q, const Series *l, const Series *f, double scale,
              int decimals) {
  // Only the cells are scaled; in the ratios the unit cancels out.
  auto value = [&](const Series *s) { return s ? (s->pooled().*stat)() / scale : NAN; };
  Row r(std::move(measure), value(q), value(l), value(f), decimals);
  if (q && f) r.q_floor = per_round(*q, *f, stat);
  if (l && f) r.l_floor = per_round(*l, *f, stat);
  if (q && l) r.q_lib = per_round(*q, *l, stat);
  return r;
}

std::string Table::markdown() const {
  std::string out =
      "| Measure | Quorvex | libmodbus | Floor | Quorvex / floor | libmodbus / floor | Quorvex / libmodbus |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n";
  std::vector<Entry> sorted = rows_;
  // The sort must be stable: rows of one part keep the order they were added in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) { return a.part < b.part; });
  for (const Entry &e : sorted) {
    const Row &r = e.row;
    out += "| " + r.measure + " | " + num(r.quorvex, r.decimals) + " | " + num(r.libmodbus, r.decimals) + " | " +
           num(r.floor, r.decimals) + " | " + cell(r, r.q_floor, r.quorvex, r.floor) + " | " +
           cell(r, r.l_floor, r.libmodbus, r.floor) + " | " + cell(r, r.q_lib, r.quorvex, r.libmodbus) + " |\n";
  }
  return out;
}

}  // namespace bench
