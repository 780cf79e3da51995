/*
 * Sorts a device's points by table and address, then sweeps over them once, growing the last
 * request while the next point fits and opening a new one when it does not.
 */
#include "plan.hpp"

#include <algorithm>

#include "common/register_pair.hpp"

namespace qvx::gw {

std::vector<Request> plan_requests(const Device &d) {
  std::vector<std::size_t> order(d.points.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Point &pa = d.points[a], &pb = d.points[b];
    return pa.table != pb.table ? pa.table < pb.table : pa.address < pb.address;
  });
  std::vector<Request> out;
  unsigned end = 0;  // one past the last register the open request holds
  for (std::size_t i : order) {
    const Point &p = d.points[i];
    const unsigned limit = cli::is_bit_table(p.table) ? d.max_bits : d.max_registers;
    const unsigned p_end = p.address + p.width();
    // With max_gap 2 and registers 10 to 12 held, end is 13: a point at 15 can join, one at 16
    // cannot. Testing for overlap first keeps the unsigned subtraction from wrapping.
    const bool joins = !out.empty() && out.back().table == p.table &&
                       (p.address <= end || p.address - end <= d.max_gap) &&
                       std::max(end, p_end) - out.back().start <= limit;
    if (!joins) {
      out.push_back({p.table, p.address, 0, {}});
      end = p.address;
    }
    Request &r = out.back();
    // A wide point can reach past the ones sorted after it, so the end must not move back.
    end = std::max(end, p_end);
    r.count = static_cast<std::uint16_t>(end - r.start);
    r.points.push_back(i);
  }
  return out;
}

Ask ask_of(const Request &r) {
  if (r.count != 1 || cli::is_bit_table(r.table)) return {r.start, r.count};
  return {tools::pair_start(r.start, r.pair_ending), 2};
}

}  // namespace qvx::gw
