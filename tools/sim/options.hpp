// Command line of quorvex-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "line_format.hpp"

namespace sim {

struct Options {
  enum class Mode { none, tcp, rtu, rtutcp, udp, tls, ascii, asciitcp };
  Mode mode = Mode::none;
  std::uint16_t port = 0;       // --tcp, --rtutcp, --udp, --tls PORT (0: any free port)
  std::string bind = "127.0.0.1";  // --bind ADDR, a numeric IPv4 or IPv6 address
  std::string tty;              // --rtu PATH, --ascii PATH
  std::uint32_t baud = 19200;
  LineFormat format;            // --format, the tty's data bits, parity, stop bits
  int gap_limit_ms = 1000;      // ASCII: the longest silence inside a frame
  int unit = 1;                 // serial framings only: frames for other units are ignored
  bool refuse_fc3 = false;
  double seconds = 0;           // 0: run until a signal
  bool verbose = false;
  std::size_t max_clients = 0;  // TCP clients served at once (0: as many as descriptors allow)
  std::uint32_t mute_every = 0; // every N-th client is read and never answered (0: none)
  unsigned threads = 1;         // stream links: loops serving the clients
  // --tls: PEM files of the CA that signs client certificates, the server's
  // certificate and key; the role that may write (empty: every client may).
  std::string ca, cert, key, write_role;

  // Whether the nth client (counting from 1 in the order the simulator
  // first meets them: accepted connections, or UDP peers) is muted.
  bool mutes(std::uint64_t nth) const { return mute_every != 0 && nth % mute_every == 0; }

  bool on_tty() const { return mode == Mode::rtu || mode == Mode::ascii; }
  bool ascii() const { return mode == Mode::ascii || mode == Mode::asciitcp; }
};

enum class ParseResult { ok, help, error };

// Fills `out`; on error writes a message naming the argument to stderr.
ParseResult parse_options(int argc, char **argv, Options &out);
void print_help();

}  // namespace sim
