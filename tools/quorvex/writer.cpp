/*
 * Sends the parsed values to one slave as a single Modbus write, the function chosen by table,
 * value count and width. On a serial line settle_echo has to come first, since an echoed request
 * could be mistaken for the acknowledgement.
 */
#include "writer.hpp"

#include "common/line_echo.hpp"
#include "failure.hpp"

namespace qvx::cli {

std::uint16_t write_values(QuorvexNET::QuorvexMaster &q, const Options &o) {
  const unsigned width = words_per_value(o.type);
  const std::uint8_t unit = o.units[0];
  if (o.table == Table::Coils) {
    // One coil with function code 5, more with 15, packed LSB first.
    if (o.writes.size() == 1) return q.WriteCoil(unit, o.start, static_cast<std::uint8_t>(o.writes[0]));
    // Rounding up keeps a byte for a last group of fewer than eight; value 10 lands in byte 1, bit
    // 2. The count must not exceed kMaxWriteBits.
    std::uint8_t bits[(kMaxWriteBits + 7) / 8] = {};
    for (std::size_t i = 0; i < o.writes.size(); ++i)
      if (o.writes[i]) bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (1u << (i % 8)));
    return q.WriteCoils(unit, o.start, static_cast<std::uint16_t>(o.writes.size()), bits);
  }
  if (o.writes.size() == 1 && width == 1) return q.WriteReg(unit, o.start, static_cast<std::uint16_t>(o.writes[0]));
  std::uint16_t words[kMaxWriteRegs] = {};
  for (std::size_t i = 0; i < o.writes.size(); ++i) {
    // A wider value starts at word i * width: the second float fills words 2 and 3.
    if (width == 1) words[i] = static_cast<std::uint16_t>(o.writes[i]);
    else split_value(o.writes[i], o.order(), std::span<std::uint16_t>(words + i * width, width));
  }
  return q.WriteRegs(unit, o.start, static_cast<std::uint16_t>(o.words()), words);
}

bool settle_echo(QuorvexNET::QuorvexMaster &q, const Options &o, std::string &why) {
  if (!serial_frames(o.mode) || o.broadcast()) return true;  // a broadcast has no acknowledgement to mistake
  // The same count the write will carry, in coils or registers.
  const auto count = static_cast<std::uint16_t>(o.table == Table::Coils ? o.writes.size() : o.words());
  if (tools::settle_line_echo(q, o.echo, o.units[0], o.table == Table::Coils, o.start, count)) return true;
  why = "the line's echo is not known and the read that would show it failed (" +
        reason_words(static_cast<QuorvexNET::Reason>(q.LastReason()), q.LastException()) +
        "); say it with --echo (the line copies every request back) or --no-echo";
  return false;
}

}  // namespace qvx::cli
