// A device's link as the config names it: tcp://host:port, rtutcp://host:port,
// asciitcp://host:port, udp://host:port, tls://host:port, or a serial line,
// rtu:///dev/ttyUSB0?baud=19200&parity=N&stop=1 or ascii:///dev/ttyS1?....
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "options.hpp"

namespace qvx::gw {

enum class LinkKind : std::uint8_t { Tcp, RtuOverTcp, Udp, Rtu, Tls, Ascii, AsciiOverTcp };

// SetRS485's modes as the link names them: rs485=off (the port as the system
// set it up), on (RTS on while sending), inverted (RTS off while sending).
const char *rs485_name(std::uint8_t mode);
// SetLineEcho's modes as the echo key names them: learn, yes, no.
const char *echo_name(std::uint8_t mode);

// The files a tls:// link connects with (ConnectTLS): the CA the device's
// certificate must chain to, and this gateway's certificate and key.
struct TlsFiles {
  std::string ca, cert, key;
  bool operator==(const TlsFiles &) const = default;
};

struct LinkUrl {
  LinkKind kind = LinkKind::Tcp;
  std::string host;        // network links: a name or an IP literal (without brackets)
  std::uint16_t port = 502;
  std::string path;        // rtu, ascii: the serial device
  std::uint32_t baud = 19200;
  // rtu, ascii: the character, RTU 8E1 as the poller and mbpoll have it,
  // ASCII 7E1 as the protocol has it, unless the link says otherwise.
  cli::LineFormat format{};
  std::uint8_t rs485 = 0;  // rtu, ascii: SetRS485's mode
  std::uint8_t echo = 0;   // frames without ids (rtu, ascii, rtutcp, asciitcp): SetLineEcho's mode
  TlsFiles tls_files;      // tls: from the device's ca_file, cert_file and key_file

  // The devices that name the same link share it: one connection or one
  // serial line, one request at a time.
  std::string key() const;
  // A serial port of this machine.
  bool serial() const { return kind == LinkKind::Rtu || kind == LinkKind::Ascii; }
  // RTU or ASCII frames, on a port or over TCP: unit 0 is the broadcast
  // there, and the line's echo matters.
  bool serial_frames() const { return serial() || kind == LinkKind::RtuOverTcp || kind == LinkKind::AsciiOverTcp; }
  bool tls() const { return kind == LinkKind::Tls; }
  // A serial line's settings in words: "19200 baud 8E1", ", RS-485 on" after them.
  std::string line_settings() const;
};

// The link, or the reason the text is not one.
std::variant<LinkUrl, std::string> parse_link(std::string_view text);

}  // namespace qvx::gw
