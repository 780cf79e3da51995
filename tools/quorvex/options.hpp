// The poller's command line, parsed without side effects into Options, so
// every rule about arguments can be checked on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value_type.hpp"
#include "word_order.hpp"

namespace qvx::cli {

enum class Mode : std::uint8_t { Tcp, Rtu, Usb, RtuOverTcp, Udp, Tls };

// The links to a host on the network (the target is a host name or an IP literal).
inline bool on_network(Mode m) {
  return m == Mode::Tcp || m == Mode::RtuOverTcp || m == Mode::Udp || m == Mode::Tls;
}
// MBAP frames on a stream, TCP or inside TLS: a read that timed out still waits for its reply.
inline bool mbap_stream(Mode m) { return m == Mode::Tcp || m == Mode::Tls; }
// The links whose frames are RTU frames: unit 0 is a broadcast there.
inline bool rtu_frames(Mode m) { return m == Mode::Rtu || m == Mode::RtuOverTcp; }

inline constexpr std::uint32_t kMaxReadRegs = 125;   // one Modbus read
inline constexpr std::uint32_t kMaxWriteRegs = 123;  // one Modbus multiple write
inline constexpr std::uint32_t kMaxReadBits = 2000;  // one read of coils or discrete inputs
inline constexpr std::uint32_t kMaxWriteBits = 1968; // one multiple coil write
inline constexpr std::size_t kMaxTargets = 65535;    // polled together (QuorvexMaster::WaitAny)

// One network target of a list: the host (an IPv6 literal without its
// brackets) and its port, its own or -p's.
struct Target {
  std::string host;
  std::uint16_t port = 502;
  bool operator==(const Target &) const = default;
};

struct Options {
  Mode mode = Mode::Tcp;
  std::string target;                // network: host name or IP literal; RTU: path or COMn; a list as given
  std::vector<Target> targets;       // a comma-separated list of network targets, polled together; else empty
  std::uint16_t com_port = 0;        // RTU with a COMn target: n, else 0
  std::vector<std::uint8_t> units{1};  // -a: several only when reading, polled in turn
  bool zero_based = false;           // -0: references count from 0
  std::uint16_t start = 0;           // first register address (always from 0)
  std::uint16_t count = 1;           // values to read
  ValueType type = ValueType::Uint16;
  Table table = Table::Holding;
  bool table_given = false;          // -t named the table (3, 4, 3:T, 4:T, 0, 1), not just a type
  bool fallback_input = false;       // --fallback-input: input registers when holding registers are refused
  bool hex_as_number = false;        // -t 4:hex: write values in decimal or 0x, shown in hex
  bool high_word_first = false;      // -B
  ByteOrder order32 = kLowWordFirst32;
  ByteOrder order64 = kOrders64[2];  // GHEFCDAB, low word first like order32
  bool once = false;
  std::uint32_t interval_ms = 1000;  // from the start of a poll to the start of the next
  std::uint32_t timeout_ms = 0;      // -o; 0: the link's own wait
  std::uint16_t tcp_port = 502;     // 802 on -m tls
  std::string ca_file, cert_file, key_file;  // -m tls: --ca, --cert, --key
  std::uint32_t baud = 19200;
  bool json = false;
  bool quiet = false;
  bool device_id = false;            // --id: read the device identification, nothing else
  bool trace = false;                // -v, --trace: every frame on the wire to standard error
  bool paced = false;                // --paced: writes keep the library's original pacing
  std::vector<ValueBits> writes;     // non-empty: write these instead of polling

  // The reference the user would type for register address `address`.
  std::uint32_t reference(std::uint32_t address) const { return address + (zero_based ? 0 : 1); }
  // Registers one read or write covers.
  std::uint32_t words() const;
  // The byte order of the values of the chosen type (meaningless for 16-bit types).
  const ByteOrder &order() const { return words_per_value(type) == 4 ? order64 : order32; }
  // These options for one target of the list: its host and port, no list.
  Options for_target(const Target &t) const;
};

struct ParseResult {
  Options options;
  bool help = false;     // --help / -h: print the help, nothing else
  bool version = false;  // -V / --version
  std::string error;     // non-empty: bad arguments, names the argument and what it accepts
  std::vector<std::string> given;  // each option as written ("-r", "--order64"), for callers that take only some
};

// Optional: a line without a target (on tcp or rtu) is accepted and leaves
// Options::target empty, for a caller that can ask for the target later.
enum class TargetRule : std::uint8_t { Required, Optional };

ParseResult parse_args(const std::vector<std::string> &args, TargetRule target = TargetRule::Required);

// True for a target that names a serial port ("/dev/ttyUSB0", "COM3",
// "\\.\COM12"): given to a network link, it is almost surely a missing -m rtu.
bool looks_like_serial_port(std::string_view target);

// The one-screen help text.
const char *help_text();

}  // namespace qvx::cli
