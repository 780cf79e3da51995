// What a gateway's config file says, after it was read and checked: the
// gateway's own settings, the broker, and every device with its points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_url.hpp"
#include "value_type.hpp"
#include "word_order.hpp"

namespace qvx::gw {

using cli::Table;
using cli::ValueType;

enum class PublishMode : std::uint8_t { Change, Every };

struct Point {
  std::string name;
  Table table = Table::Holding;
  std::uint16_t address = 0;
  ValueType type = ValueType::Uint16;
  // Byte order of a 32- or 64-bit value ("ABCD", "CDAB", ...); for a 16-bit
  // value "AB" or "BA" (bytes swapped).
  cli::ByteOrder order{"AB"};
  double scale = 1.0;
  double offset = 0.0;
  std::string unit;  // unit of measure, published with the value
  bool writable = false;
  std::optional<double> min, max;  // range a write must stay in (engineering value)
  unsigned line = 0;               // where it stands in the file

  // Registers (or bits) the point takes.
  unsigned width() const;
  bool scaled() const { return scale != 1.0 || offset != 0.0; }
};

struct Device {
  std::string name;
  LinkUrl link;
  std::uint8_t unit = 1;
  std::uint32_t period_ms = 1000;
  std::uint16_t reply_timeout_ms = 0;  // 0: the link's own limits
  // Registers of no point that a request may read through to join two
  // points; 0 for a device that refuses reads across holes in its map.
  std::uint16_t max_gap = 8;
  std::uint16_t max_registers = 125;  // per request, as the protocol allows
  std::uint16_t max_bits = 2000;
  std::uint32_t retry_max_ms = 30000;  // a failing device is retried after period, 2x, 4x ... up to this
  std::uint16_t offline_after = 3;     // failed polls in a row before it counts as offline
  PublishMode publish = PublishMode::Change;
  // One register written with function code 16, for a device that takes
  // only "write multiple registers" (6 otherwise; two or more always 16).
  bool write_multiple = false;
  // Devices that name the same network link share one connection, one
  // request at a time (as units behind a TCP gateway); with own_link this
  // one gets a connection of its own. A serial line is always shared.
  bool own_link = false;
  std::vector<Point> points;
  unsigned line = 0;
};

struct Broker {
  std::string host = "localhost";
  std::uint16_t port = 1883;
  std::string client_id;  // empty: the gateway's id
  std::string username;
  std::string password_file;  // the password is read from this file, never kept in the config
  bool tls = false;
  std::string ca_file, cert_file, key_file;
  std::uint16_t keepalive_s = 30;
  std::uint8_t qos = 1;
  bool retain_values = false;
  std::uint32_t reconnect_min_ms = 500;
  std::uint32_t reconnect_max_ms = 30000;
  std::string queue_file = "quorvex-gateway-queue.db";
  std::uint64_t queue_max_bytes = 64ull << 20;
};

enum class Output : std::uint8_t { Mqtt, Stdout, File };

struct Config {
  std::string name = "gateway";
  std::string prefix = "quorvex";
  Output output = Output::Stdout;  // mqtt when the file has a [mqtt] table
  std::string output_file;
  std::uint32_t health_period_ms = 10000;
  Broker mqtt;
  std::vector<Device> devices;
};

// One mistake in the file: where it is and what is wrong.
struct ConfigError {
  unsigned line = 0;  // 0: the file as a whole
  std::string key;    // "device[2].point[1].type"
  std::string message;
};

struct LoadResult {
  std::optional<Config> config;       // set only when there are no errors
  std::vector<ConfigError> errors;  // every mistake found, in file order
};

LoadResult load_config_text(std::string_view text, const std::string &source_name);
LoadResult load_config_file(const std::string &path);

// "gateway.toml:12: device[2].point[1].type: unknown type 'flaot'"
std::string format_error(const std::string &file, const ConfigError &e);

}  // namespace qvx::gw
