#include "core/ascii_frame.hpp"

#include <algorithm>

namespace qvx {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The value of one of the protocol's hex digits, -1 for any other character.
// The protocol names 0-9 and A-F only: a lowercase digit is no part of a frame.
int digit_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int byte_at(std::span<const std::uint8_t> hex, std::size_t i) {
  const int hi = digit_value(hex[i]);
  const int lo = digit_value(hex[i + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

void put_hex(std::uint8_t *out, std::uint8_t b) {
  out[0] = static_cast<std::uint8_t>(kDigits[b >> 4]);
  out[1] = static_cast<std::uint8_t>(kDigits[b & 0x0F]);
}

}  // namespace

std::uint8_t ascii_lrc(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(0x100u - (sum & 0xFFu));
}

std::size_t build_ascii_request(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  const std::size_t n = ascii_frame_size(pdu.size());
  if (n > out.size()) return 0;
  out[0] = ':';
  put_hex(&out[1], unit);
  unsigned sum = unit;
  for (std::size_t i = 0; i < pdu.size(); ++i) {
    put_hex(&out[3 + 2 * i], pdu[i]);
    sum += pdu[i];
  }
  put_hex(&out[n - 4], static_cast<std::uint8_t>(0x100u - (sum & 0xFFu)));
  out[n - 2] = '\r';
  out[n - 1] = '\n';
  return n;
}

std::size_t ascii_frame_length(std::span<const std::uint8_t> head, std::size_t) {
  const auto lf = std::find(head.begin(), head.end(), std::uint8_t{'\n'});
  return lf == head.end() ? head.size() + 1 : static_cast<std::size_t>(lf - head.begin()) + 1;
}

std::uint8_t ascii_function_code(std::span<const std::uint8_t> frame) {
  if (frame.size() < 5) return 0;
  const int fc = byte_at(frame, 3);
  return fc < 0 ? 0 : static_cast<std::uint8_t>(fc);
}

RtuFrame open_ascii_frame(std::span<std::uint8_t> frame) {
  if (frame.empty()) return {Verdict::NoReply};
  const std::size_t n = frame.size();
  // ':', unit, function code and LRC (two digits each), CR LF.
  if (n < 1 + 6 + 2 || frame[0] != ':' || frame[n - 2] != '\r' || frame[n - 1] != '\n' || (n - 3) % 2 != 0)
    return {Verdict::BadLength};
  const std::size_t bytes = (n - 3) / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int b = byte_at(frame, 1 + 2 * i);
    if (b < 0) return {Verdict::BadLength};
    frame[i] = static_cast<std::uint8_t>(b);  // never ahead of the digits still to be read
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += frame[i];
  if ((sum & 0xFFu) != 0) return {Verdict::BadCrc};
  return {Verdict::Accepted, frame[0], frame.subspan(1, bytes - 2)};
}

}  // namespace qvx
