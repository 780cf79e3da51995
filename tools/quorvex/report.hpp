// What the poller prints: a header, one line per value per poll (or one JSON
// object per poll), a line for each failed poll, the write's outcome and the
// closing summary.
#pragma once

#include <cstdint>
#include <string>

#include "options.hpp"
#include "poller.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

class Report {
 public:
  explicit Report(const Options &o) : o_(o) {}
  void header() const;
  // One finished poll: its values from the register image, or why it failed.
  void poll(std::uint32_t number, const PollResult &r, bool input_table, QuorvexNET::Quorvex &q) const;
  void write(std::uint16_t result) const;
  void write_not_connected() const;
  void summary(std::uint32_t sent, std::uint32_t answered) const;

 private:
  std::string failure_text(PollOutcome outcome) const;
  std::string write_result_text(std::uint16_t result) const;
  const Options &o_;
};

// The value at register address `address`, from the image, as a bit pattern.
ValueBits image_value(QuorvexNET::Quorvex &q, ValueType t, std::uint16_t address);

}  // namespace qvx::cli
