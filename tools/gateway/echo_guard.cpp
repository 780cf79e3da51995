/*
 * Settles a line's echo with one read of the point before a write may go out.
 */
#include "echo_guard.hpp"

#include "failure.hpp"

namespace qvx::gw {

std::string settle_echo(Line &line, const LinkUrl &link, std::uint8_t unit, const Point &point) {
  if (!link.serial_frames() || line.line_echo() != 0) return {};
  const auto count = static_cast<std::uint16_t>(point.width());
  // A first result of 0 means the request is out, so the same call again collects its reply.
  if (line.read(point.table, unit, point.address, count) == 0) line.read(point.table, unit, point.address, count);
  if (line.line_echo() != 0) return {};
  return "not written: the line's echo is not known and the read that would show it failed (" +
         cli::reason_words(line.reason(), line.exception()) +
         "); say it with echo = \"yes\" (the line copies every request back) or \"no\"";
}

}  // namespace qvx::gw
