// A device's link as the config names it: tcp://host:port, rtutcp://host:port,
// udp://host:port or rtu:///dev/ttyUSB0?baud=19200&parity=N&stop=1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qvx::gw {

enum class LinkKind : std::uint8_t { Tcp, RtuOverTcp, Udp, Rtu };

struct LinkSpec {
  LinkKind kind = LinkKind::Tcp;
  std::string host;        // network links: a name or an IP literal (without brackets)
  std::uint16_t port = 502;
  std::string path;        // rtu: the serial device
  std::uint32_t baud = 19200;

  // The devices that name the same link share it: one connection or one
  // serial line, one request at a time.
  std::string key() const;
  bool serial() const { return kind == LinkKind::Rtu; }
};

// The link, or the reason the text is not one.
std::variant<LinkSpec, std::string> parse_link(std::string_view text);

}  // namespace qvx::gw
