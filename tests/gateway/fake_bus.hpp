// A scripted bus for the poll loop's tests: each link is a map of registers
// and bits with a reply delay, and can be made silent, refuse a connect, or
// refuse reads that touch a hole. It logs every request and write, and
// notes when a line ever had two requests out at once.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus.hpp"

namespace qvx::gw::test {

struct FakeDevice {
  std::vector<std::uint16_t> holding = std::vector<std::uint16_t>(65536, 0);
  std::vector<std::uint16_t> input = std::vector<std::uint16_t>(65536, 0);
  std::vector<std::uint16_t> coils = std::vector<std::uint16_t>(65536, 0);
  std::vector<std::uint16_t> discrete = std::vector<std::uint16_t>(65536, 0);
  int delay_ms = 1;
  bool silent = false;              // requests are never answered
  bool refuse_connect = false;
  std::set<unsigned> holes;         // holding registers whose reads get exception 02
  // Whether an answered read shows the line's echo (as the library learns
  // it); false keeps the echo unknown, for the writes that must wait on it.
  bool replies_show_echo = true;
};

struct LoggedRequest {
  std::string link;
  Table table;
  unsigned unit, start, count;
  std::chrono::steady_clock::time_point at;
};

struct LoggedWrite {
  std::string link;
  unsigned unit, start;
  std::vector<std::uint16_t> words;  // a coil: one word, 0 or 1
  bool coil;
  std::chrono::steady_clock::time_point at;
};

class FakeBus final : public Bus {
 public:
  // The device behind `link_key` (LinkUrl::key()), made on first use.
  FakeDevice &device(const std::string &link_key);
  std::unique_ptr<Line> make_line() override;
  std::int32_t wait_any(Line *const *lines, std::uint16_t n, std::uint32_t timeout_ms) override;

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedWrite> writes() const;
  bool overlapped() const { return overlapped_; }

  // Used by the lines.
  mutable std::mutex mu;
  std::map<std::string, FakeDevice> devices;
  std::vector<LoggedRequest> log;
  std::vector<LoggedWrite> write_log;
  bool overlapped_ = false;
};

}  // namespace qvx::gw::test
