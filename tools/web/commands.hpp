// The commands the page posts, parsed and checked in full before anything
// is applied: a command either is valid as a whole or changes nothing and
// says why. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings.hpp"

namespace qvx::web {

inline constexpr std::size_t kMaxBody = 256 * 1024;  // a workspace with names fits
inline constexpr std::size_t kMaxDepth = 400;        // arrays and objects within each other in a body

// `device` may be one past the last: the connect adds a device.
struct ConnectCmd {
  Link link;
  std::uint8_t unit = 1;
  std::size_t device = 0;
  std::optional<std::string> name;
};
struct DisconnectCmd { std::optional<std::size_t> device; };  // none: every device
struct RemoveDeviceCmd { std::size_t device; };
struct BlocksCmd { std::vector<Block> blocks; };
struct RateCmd { std::uint32_t interval_ms; };
struct WriteCmd {
  std::size_t device = 0;
  Table table;                  // holding registers or coils
  std::uint16_t address;
  Type type;
  Order order;
  std::vector<std::uint64_t> values;  // bit patterns, checked against the type, written from `address` on
  std::uint8_t fc = 0;          // 5, 6, 15 or 16; 0: 6 (5) for one register (coil), else 16 (15)
};
struct TrendCmd { std::vector<ValueKey> keys; };
struct LogCmd {
  bool start = false;           // false: stop
  std::string file;             // under --log-dir
  std::vector<ValueKey> keys;   // the columns
};
struct LoadCmd { Settings settings; };
struct SaveCmd {};
using Command = std::variant<ConnectCmd, DisconnectCmd, RemoveDeviceCmd, BlocksCmd, RateCmd, WriteCmd, TrendCmd,
                             LogCmd, LoadCmd, SaveCmd>;

struct Parsed {
  std::optional<Command> command;
  std::string error;  // set when command is empty: what was wrong, in words for the page
};

Parsed parse_command(std::string_view body, const Capabilities &caps);

// Whether no array or object in the JSON text lies deeper than `limit`,
// counted outside strings without parsing, so a body of nested brackets is
// refused before a parser recurses into it.
bool depth_within(std::string_view text, std::size_t limit);

// The words (or bits, one per entry) a register (coil) write sends, in order.
std::vector<std::uint16_t> write_words(const WriteCmd &w);

}  // namespace qvx::web
