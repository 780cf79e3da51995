// What the poller prints: a header, then per slave and poll the values as
// mbpoll prints them (or one JSON object), failures on standard error, the
// write's outcome and the closing statistics. With several targets each
// target has a report of its own, whose lines name it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "options.hpp"
#include "poller.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

class Report {
 public:
  // `target`: the target's "host:port" when it is one of several, else empty.
  explicit Report(const Options &o, std::string target = {}) : o_(o), target_(std::move(target)) {}
  // `address`: what the TCP target resolved to, when it did.
  void header() const;
  // One finished poll of one slave: its values from the register image, or why it failed.
  void poll(std::uint32_t number, std::uint8_t unit, const PollResult &r, const std::string &resolve_error,
            QuorvexNET::QuorvexMaster &q) const;
  // The write's result and the library's reason and exception code for it.
  void write(std::uint16_t result, QuorvexNET::Reason reason, std::uint8_t exception) const;
  // ReadDeviceId's result, the library's reason for it and the key=value lines.
  void device_id(std::uint16_t result, QuorvexNET::Reason reason, std::uint8_t exception, const char *text) const;
  // The write or the device identification found no link.
  void not_connected(const PollResult &r, const std::string &resolve_error) const;
  void summary(std::uint32_t sent, std::uint32_t answered) const;

 private:
  const Options &o_;
  std::string target_;
};

// The value at address `address`, from the register or bit image, as a bit pattern.
ValueBits image_value(QuorvexNET::QuorvexMaster &q, const Options &o, std::uint16_t address);

}  // namespace qvx::cli
