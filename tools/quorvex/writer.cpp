#include "writer.hpp"

#include <bit>

namespace qvx::cli {
namespace {

void store(QuorvexNET::Quorvex &q, ValueType t, std::uint16_t address, ValueBits bits) {
  switch (words_per_value(t)) {
    case 1: q.SetReg(address, static_cast<std::uint16_t>(bits)); break;
    case 2:
      if (t == ValueType::Float) q.SetFloat(address, std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
      else q.SetULong(address, static_cast<std::uint32_t>(bits));
      break;
    default: q.SetDouble(address, std::bit_cast<double>(bits)); break;
  }
}

}  // namespace

std::uint16_t write_values(QuorvexNET::Quorvex &q, const Options &o) {
  const ValueType t = o.type;
  if (o.writes.size() == 1) {
    const ValueBits v = o.writes[0];
    switch (words_per_value(t)) {
      case 1: return q.WriteReg(o.unit, o.start, static_cast<std::uint16_t>(v));
      case 2:
        if (t == ValueType::Float) return q.WriteFloat(o.unit, o.start, std::bit_cast<float>(static_cast<std::uint32_t>(v)));
        return q.WriteULong(o.unit, o.start, static_cast<std::uint32_t>(v));
      default: return q.WriteDouble(o.unit, o.start, std::bit_cast<double>(v));
    }
  }
  // Several values: lay them out with the library's own setters, so 32/64-bit
  // values take the configured word order, then send the words in one write.
  const unsigned width = words_per_value(t);
  for (std::size_t i = 0; i < o.writes.size(); ++i)
    store(q, t, static_cast<std::uint16_t>(o.start + i * width), o.writes[i]);
  std::uint16_t words[kMaxWriteRegs] = {};
  const auto n = static_cast<std::uint16_t>(o.words());
  for (std::uint16_t k = 0; k < n; ++k) words[k] = q.GetReg(static_cast<std::uint16_t>(o.start + k));
  return q.WriteRegs(o.unit, o.start, n, words);
}

}  // namespace qvx::cli
