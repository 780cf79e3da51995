// A device's link as the config names it: tcp://host:port, rtutcp://host:port,
// udp://host:port, tls://host:port or rtu:///dev/ttyUSB0?baud=19200&parity=N&stop=1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qvx::gw {

enum class LinkKind : std::uint8_t { Tcp, RtuOverTcp, Udp, Rtu, Tls };

// The files a tls:// link connects with (ConnectTLS): the CA the device's
// certificate must chain to, and this gateway's certificate and key.
struct TlsFiles {
  std::string ca, cert, key;
  bool operator==(const TlsFiles &) const = default;
};

struct LinkSpec {
  LinkKind kind = LinkKind::Tcp;
  std::string host;        // network links: a name or an IP literal (without brackets)
  std::uint16_t port = 502;
  std::string path;        // rtu: the serial device
  std::uint32_t baud = 19200;
  TlsFiles tls_files;      // tls: from the device's ca_file, cert_file and key_file

  // The devices that name the same link share it: one connection or one
  // serial line, one request at a time.
  std::string key() const;
  bool serial() const { return kind == LinkKind::Rtu; }
  bool tls() const { return kind == LinkKind::Tls; }
};

// The link, or the reason the text is not one.
std::variant<LinkSpec, std::string> parse_link(std::string_view text);

}  // namespace qvx::gw
