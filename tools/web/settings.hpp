// What the view polls: its devices (each a link and a unit), the blocks
// read from them (each with its table, type, word order and rows), the rate
// and the values in the trend. The same JSON is the settings event, the
// workspace file and the "load" command; it is checked in full before
// anything is applied. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.hpp"  // the poller's
#include "values.hpp"

namespace qvx::web {

inline constexpr std::size_t kMaxBlocks = 16;
inline constexpr std::size_t kMaxDevices = 16;
inline constexpr std::size_t kMaxTrend = 64;
inline constexpr std::size_t kMaxName = 64;     // bytes of a device's or a row's name
inline constexpr unsigned kMaxReadRegs = 125;   // one Modbus read
inline constexpr unsigned kMaxReadBits = 2000;  // one read of coils or discrete inputs

// The poller's links, by its names: Tcp, Tls (Modbus/TCP Security),
// RtuOverTcp and AsciiOverTcp (RTU or ASCII frames on a TCP connection, a
// serial-to-Ethernet converter), Udp, Rtu and Ascii (a serial line), Usb;
// and its tests of them: on_network (a host and a port), on_serial_port (a
// tty path or COMn, a baud rate and a line format), serial_frames (no ids:
// unit 0 is the broadcast, and the line's echo matters).
using qvx::cli::Mode;
using qvx::cli::on_network;
using qvx::cli::on_serial_port;
using qvx::cli::serial_frames;

// The line format a serial link has when none is given: 8N1 on RTU, as the
// view has always opened it, and the protocol's 7E1 on ASCII, as quorvex has it.
qvx::cli::LineFormat default_line(Mode m);

struct Link {
  Mode mode = Mode::Tcp;
  std::string host = "127.0.0.1";  // network: host name or IP literal, IPv6 without brackets
  std::uint16_t port = 502;
  std::string device;              // RTU, ASCII: a tty path, or COMn
  std::uint32_t baud = 19200;
  qvx::cli::LineFormat line{8, 'N', 1};  // RTU, ASCII: data bits, parity, stop bits
  std::uint8_t rs485 = 0;          // RTU, ASCII: 0 the port as the system set it, 1 RTS on while sending, 2 off
  std::uint8_t echo = 0;           // RTU and ASCII frames: 0 learned before a write, 1 echoes, 2 clean
  // TLS: the CA that signed the device, this client's certificate and key
  // (PEM): files on the server's machine, named by their paths only.
  std::string ca, cert, key;
};

struct Device {
  std::string name;        // what the page calls it; empty: "device N"
  Link link;
  std::uint8_t unit = 1;
  bool connected = false;  // the user wants it open and polled
};

// One value of a block: a name of the user's, and a type other than the block's.
struct Row {
  std::string name;
  std::optional<Type> type;
};

struct Block {
  std::size_t device = 0;          // index into Settings::devices
  Table table = Table::Holding;
  std::uint16_t address = 0;       // first register (or coil, discrete input) address, from 0
  std::uint16_t count = 1;         // values: rows
  Type type = Type::Uint16;        // of every row that names none
  Order order = Order::High;
  std::vector<Row> rows;           // at most count; the rest are unnamed and of the block's type

  Type type_at(unsigned i) const;
  // Registers before row i; a bit block has one bit per row and no registers.
  unsigned offset_at(unsigned i) const;
  unsigned words() const { return is_bit_table(table) ? 0 : offset_at(count); }
  // The address of row i's first register or bit.
  std::uint16_t address_at(unsigned i) const;
};

// One value wherever it is polled: the trend and the log name values so.
struct ValueKey {
  std::size_t device = 0;
  Table table = Table::Holding;
  std::uint16_t address = 0;
  Type type = Type::Uint16;
  Order order = Order::High;
  bool operator==(const ValueKey &) const = default;
};

struct Settings {
  std::vector<Device> devices{Device{}};  // at least one
  std::vector<Block> blocks;
  std::uint32_t interval_ms = 1000;
  std::vector<ValueKey> trend;            // the values ticked in the page
};

// What the library in this build can do; decides what the page offers.
struct Capabilities {
  bool choose_table = false;  // input registers on purpose, not only after a refusal
  bool reasons = false;       // the library says why an operation failed
  bool trace = false;         // the frames on the wire
  bool bits = false;          // coils and discrete inputs are read, and coils written
};

// Checks one value of each kind on its own; empty when it is valid.
std::string check_link(const Link &l, std::uint8_t unit);
std::string check_block(const Block &b, const Capabilities &caps);

// Parts of the JSON, each read and checked in full; `where` prefixes messages.
bool parse_link(const nlohmann::json &o, Link &l, std::uint8_t &unit, std::string &error);
bool parse_block(const nlohmann::json &o, Block &b, const std::string &where, std::size_t devices,
                 const Capabilities &caps, std::string &error);
bool parse_value_key(const nlohmann::json &o, ValueKey &k, const std::string &where, std::string &error);
// A whole workspace: devices, blocks, rate, trend. Unknown fields (the
// event's own, such as "describe") are passed over.
bool parse_settings(const nlohmann::json &j, Settings &out, const Capabilities &caps, std::string &error);

nlohmann::json link_json(const Link &l);
nlohmann::json block_json(const Block &b);
nlohmann::json value_key_json(const ValueKey &k);
// The settings as the page has them, with what it shows (descriptions).
nlohmann::json settings_json(const Settings &s);
// The settings as the workspace file keeps them.
nlohmann::json workspace_json(const Settings &s);

// "Modbus TCP 127.0.0.1:502", "Modbus RTU over TCP [::1]:4001", "Modbus UDP plc.local:502",
// "Modbus/TCP Security plc.local:802", "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1",
// "Modbus ASCII /dev/ttyS1 at 9600 baud 7E1, RS-485 (RTS on while sending)", "USB HID device".
std::string describe(const Link &l);
// How a link asks for RS-485 mode `mode`, for the words of a port that
// lacks it: "\"rts-on-send\"", or empty for none.
std::string rs485_setting(std::uint8_t mode);
// The device's name, or "device N" (counted from 1).
std::string device_name(const Settings &s, std::size_t i);

// The link as the poller's options name it, for the poller's code that
// opens and describes links, and back.
qvx::cli::Options link_options(const Link &l);
Link link_of(const qvx::cli::Options &o);

// COM1 .. COM255 in any letter case: the numbered serial port n, else 0.
std::uint16_t com_number(std::string_view s);

// The device a serial port name stands for: COMn is /dev/ttyS(n-1), as the
// library opens it; a path is itself.
std::string serial_device_path(const std::string &name);

// Devices whose links have one key share one connection (a serial line with
// several units on it, a gateway in front of several): "tcp|host|port",
// "serial|/dev/ttyUSB0", "usb"; TLS adds the files (another identity is
// another connection).
std::string link_key(const Link &l);

// Devices on one serial line share its framing, baud rate, line format,
// RS-485 mode and echo, and devices behind one converter its echo; empty
// when they do, else which two do not and in what.
std::string check_shared_lines(const Settings &s);

}  // namespace qvx::web
