// What the view polls (the link, the unit, the blocks, the rate) and the
// commands the page posts to change it, parsed and checked in full before
// anything is applied: a command either is valid as a whole or changes
// nothing and says why. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.hpp"  // the poller's
#include "values.hpp"

namespace qvx::web {

inline constexpr std::size_t kMaxBlocks = 16;
inline constexpr unsigned kMaxReadRegs = 125;   // one Modbus read
inline constexpr unsigned kMaxReadBits = 2000;  // one read of coils or discrete inputs
inline constexpr std::size_t kMaxBody = 64 * 1024;
inline constexpr std::size_t kMaxDepth = 400;  // arrays and objects within each other in a body

// RtuOverTcp: RTU frames on a TCP connection (a serial-to-Ethernet converter).
enum class Mode : std::uint8_t { Tcp, Rtu, Usb, RtuOverTcp, Udp };

// The links to a host on the network: a host name or an IPv4 or IPv6 literal and a port.
inline bool on_network(Mode m) { return m == Mode::Tcp || m == Mode::RtuOverTcp || m == Mode::Udp; }

struct Link {
  Mode mode = Mode::Tcp;
  std::string host = "127.0.0.1";  // network: host name or IP literal, IPv6 without brackets
  std::uint16_t port = 502;
  std::string device;              // RTU: a tty path, or COMn
  std::uint32_t baud = 19200;
};

struct Block {
  Table table = Table::Holding;
  std::uint16_t address = 0;       // first register (or coil, discrete input) address, from 0
  std::uint16_t count = 1;         // values, each words_of(type) registers, or one bit
  Type type = Type::Uint16;
  Order order = Order::High;
  unsigned words() const { return is_bit_table(table) ? 0 : count * words_of(type); }
};

struct Settings {
  Link link;
  std::uint8_t unit = 1;
  std::uint32_t interval_ms = 1000;
  std::vector<Block> blocks;
  bool connected = false;  // the user wants the link open and polled
};

// What the library in this build can do; decides what the page offers.
struct Capabilities {
  bool choose_table = false;  // input registers on purpose, not only after a refusal
  bool reasons = false;       // the library says why an operation failed
  bool trace = false;         // the frames on the wire
  bool bits = false;          // coils and discrete inputs are read, and coils written
};

struct ConnectCmd { Link link; std::uint8_t unit; };
struct DisconnectCmd {};
struct BlocksCmd { std::vector<Block> blocks; };
struct RateCmd { std::uint32_t interval_ms; };
struct WriteCmd {
  Table table;         // holding registers or coils
  std::uint16_t address;
  Type type;
  Order order;
  std::uint64_t bits;  // the value's bit pattern, checked against its type
};
using Command = std::variant<ConnectCmd, DisconnectCmd, BlocksCmd, RateCmd, WriteCmd>;

struct Parsed {
  std::optional<Command> command;
  std::string error;  // set when command is empty: what was wrong, in words for the page
};

Parsed parse_command(std::string_view body, const Capabilities &caps);

// Whether no array or object in the JSON text lies deeper than `limit`,
// counted outside strings without parsing, so a body of nested brackets is
// refused before a parser recurses into it.
bool depth_within(std::string_view text, std::size_t limit);

// Checks one value of each kind on its own; error empty when it is valid.
std::string check_link(const Link &l, std::uint8_t unit);
std::string check_block(const Block &b, const Capabilities &caps);

nlohmann::json link_json(const Link &l);
nlohmann::json block_json(const Block &b);
nlohmann::json settings_json(const Settings &s);

// "Modbus TCP 127.0.0.1:502", "Modbus RTU over TCP [::1]:4001", "Modbus UDP plc.local:502",
// "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1", "USB HID device".
std::string describe(const Link &l);

// The link as the poller's options name it, for the poller's code that
// opens and describes links.
qvx::cli::Options link_options(const Link &l);

// COM1 .. COM255 in any letter case: the numbered serial port n, else 0.
std::uint16_t com_number(std::string_view s);

}  // namespace qvx::web
