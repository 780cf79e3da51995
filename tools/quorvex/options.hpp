// The poller's command line, parsed without side effects into Options, so
// every rule about arguments can be checked on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value_type.hpp"

namespace qvx::cli {

enum class Mode : std::uint8_t { Tcp, Rtu, Usb };

inline constexpr std::uint32_t kMaxReadRegs = 125;   // one Modbus read
inline constexpr std::uint32_t kMaxWriteRegs = 123;  // one Modbus multiple write

struct Options {
  Mode mode = Mode::Tcp;
  std::string target;                // TCP: dotted IPv4; RTU: path or COMn
  std::uint16_t com_port = 0;        // RTU with a COMn target: n, else 0
  std::uint8_t unit = 1;
  bool zero_based = false;           // -0: references count from 0
  std::uint16_t start = 0;           // first register address (always from 0)
  std::uint16_t count = 1;           // values to read
  ValueType type = ValueType::Uint16;
  bool other_word_order = false;     // -B: low word first
  bool once = false;
  std::uint32_t interval_ms = 1000;
  std::uint16_t tcp_port = 502;
  std::uint32_t baud = 19200;
  bool json = false;
  std::vector<ValueBits> writes;     // non-empty: write these instead of polling

  // The reference the user would type for register address `address`.
  std::uint32_t reference(std::uint32_t address) const { return address + (zero_based ? 0 : 1); }
  // Registers one read or write covers.
  std::uint32_t words() const;
};

struct ParseResult {
  Options options;
  bool help = false;     // --help / -h: print the help, nothing else
  std::string error;     // non-empty: bad arguments, names the argument and what it accepts
};

ParseResult parse_args(const std::vector<std::string> &args);

// The one-screen help text.
const char *help_text();

}  // namespace qvx::cli
