// One backend per link. The read cycle and the write transaction keep the
// Modbus logic (phases, function codes, the image); a link only frames,
// moves and judges bytes for its transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx::links {

// Reply area of a read's collecting phase.
inline constexpr std::size_t kReplyArea = 1024;
// Registers one write can carry: the RTU byte-count field (8 bits) holds 2 x 127.
inline constexpr std::uint16_t kMaxWriteRegs = 127;

struct ReadRequest {
  std::uint8_t unit;
  std::uint8_t fc;        // 3 or 4
  std::uint16_t start;
  std::uint16_t count;    // already widened (1 becomes 2)
};

struct WriteRequest {
  std::uint8_t unit;
  std::uint16_t numreg;
  std::uint16_t regscnt;
  std::span<const std::uint8_t> pdu;     // function code 6 or 16 PDU
  std::span<const std::uint8_t> values;  // register bytes, high byte first
};

enum class Collect : std::uint8_t {
  Accepted,  // `regs` holds the register bytes to store (maybe none)
  Rejected,  // refused or missing reply: the read's failure path
  Pending,   // nothing usable yet; stay collecting (TCP receive failure)
};

struct CollectResult {
  Collect kind;
  std::span<std::uint8_t> regs{};
};

struct Link {
  // False: the link is not connected and the transaction stops at once.
  bool (*ready)();
  // False: the read cannot be carried (reply area, image), refuse it.
  bool (*read_fits)(const ReadRequest &);
  // Sending phase. False: nothing went out, stay in the sending phase.
  bool (*read_send)(const ReadRequest &);
  // Collecting phase; the reply is taken into `area`.
  CollectResult (*read_collect)(const ReadRequest &, std::span<std::uint8_t, kReplyArea> area);
  // The whole write: 2 acknowledged, 1 or 0 the link's failures.
  std::uint16_t (*write)(const WriteRequest &);
  // Largest register count one write can frame exactly.
  std::uint16_t max_write_regs;
};

extern const Link tcp_link;
extern const Link serial_link;
extern const Link usb_link;

// The link that the master state selects right now.
const Link &selected();

}  // namespace qvx::links
