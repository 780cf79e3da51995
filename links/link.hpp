// A link carries the requests of the read cycle and the write transaction to
// the device and brings back its replies. The read cycle and the write
// transaction keep the Modbus logic (phases, function codes, the image); a
// link frames, moves and judges bytes. Most links are a framing on a
// transport; links.cpp lists them all in one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/master_state.hpp"
#include "core/pdu_judge.hpp"

namespace qvx::links {

// Reply area of a read's collecting phase.
inline constexpr std::size_t kReplyArea = 1024;

struct ReadRequest {
  std::uint8_t unit;
  std::uint8_t fc;        // 3 or 4, or 1 / 2 for coils / discrete inputs
  std::uint16_t start;
  std::uint16_t count;    // registers, already widened (1 becomes 2), or bits
  std::uint16_t id = 0;   // collecting: the id the sending phase got for the request
  Collecting others{};    // the other reads whose reply is due
  // Collecting, named by WaitAny: when the request went out. Nothing is
  // waited for, and the reply's limit counts from then. 0 otherwise.
  std::uint64_t named_sent_ms = 0;
};

struct WriteRequest {
  std::uint8_t unit;
  std::uint16_t numreg;
  std::uint16_t regscnt;
  std::span<const std::uint8_t> pdu;     // function code 6 or 16 PDU
  std::span<const std::uint8_t> values;  // register bytes, high byte first
  Collecting collecting;                 // the reads that have sent and not yet collected
};

// One request PDU and its reply, in the same call.
struct ExchangeRequest {
  std::uint8_t unit;
  std::span<const std::uint8_t> pdu;
  // The normal reply's PDU size, or the most it may be where its own bytes
  // tell its length (device identification).
  std::size_t reply_pdu_size;
  bool paced;                  // wait the link's write pause before looking for the reply
  Collecting collecting;       // the reads that have sent and not yet collected
};

// What came of an exchange. With Ok, `pdu` is the reply's PDU, still to be
// judged and counted by the caller; any other reason is already counted.
struct Exchanged {
  Reason reason = Reason::NoLink;
  bool sent = false;                   // the request went out
  Verdict verdict = Verdict::NoReply;  // with BadFrame: what the framing found wrong
  std::span<std::uint8_t> pdu{};
};

// What a sending phase did: the request's id, and Ok, SendFailed or NoLink.
// After a failure the read stays in its sending phase only when the link has
// gone; a line that is still held waits for a reply as if it had sent.
struct SendResult {
  Reason reason;
  std::uint16_t id = 0;
};

enum class Collect : std::uint8_t {
  Accepted,  // `judged.regs` holds the register bytes to store (maybe none)
  Rejected,  // refused or missing reply: the read is over
  Pending,   // nothing usable yet, but the reply may still come; stay collecting
};

struct CollectResult {
  Collect kind;
  Reason reason;       // why, for LastReason
  Judgement judged{};  // what the reply was found to be
};

struct WriteOutcome {
  std::uint16_t result;  // 2 acknowledged, 1 or 0 the link's failures
  Reason reason;
  Judgement judged{};
};

struct Framing;
struct Transport;
struct Link;

// What a link says of a read waiting for its reply, for WaitAny: nothing
// waits, the reply can be collected without a wait, or the link must be
// waited on until `due_ms` at the latest.
struct Due {
  enum Kind : std::uint8_t { Idle, Ready, Waiting } kind = Idle;
  std::uint64_t due_ms = 0;  // Waiting: when its limit passes (platform::now_ms)
};

struct LinkOps {
  bool (*ready)(const Link &, MasterState &);
  bool (*read_fits)(const Link &, const ReadRequest &);
  SendResult (*read_send)(const Link &, MasterState &, const ReadRequest &);
  CollectResult (*read_collect)(const Link &, MasterState &, const ReadRequest &, std::span<std::uint8_t, kReplyArea>);
  WriteOutcome (*write)(const Link &, MasterState &, const WriteRequest &);
  std::uint16_t (*max_write_regs)(const Link &);
  Exchanged (*exchange)(const Link &, MasterState &, const ExchangeRequest &, std::span<std::uint8_t, kReplyArea>);
  bool (*carries)(const Link &, std::uint8_t fc);
  bool (*overlaps)(const Link &);
  // For WaitAny: whether the read `p` can be collected now (bytes already
  // taken in, a failed link, its limit passed at `now`).
  Due (*due)(const Link &, MasterState &, const PendingRead &p, std::uint64_t now);
  // For WaitAny: takes in, without a wait, what the link has brought.
  void (*take_in)(const Link &, MasterState &);
};

extern const LinkOps framed_ops;  // a framing on a transport (framed_link.cpp)
extern const LinkOps usb_ops;     // the USB device's own reports (usb_link.cpp)

struct Link {
  const LinkOps *ops;
  const Framing *framing;
  const Transport *transport;

  // False: the link is not connected and the transaction stops at once.
  bool ready(MasterState &m) const { return ops->ready(*this, m); }
  // False: the read cannot be carried (reply area, image), refuse it.
  bool read_fits(const ReadRequest &r) const { return ops->read_fits(*this, r); }
  // Sending phase.
  SendResult read_send(MasterState &m, const ReadRequest &r) const { return ops->read_send(*this, m, r); }
  // Collecting phase; the reply is taken into `area`.
  CollectResult read_collect(MasterState &m, const ReadRequest &r, std::span<std::uint8_t, kReplyArea> area) const {
    return ops->read_collect(*this, m, r, area);
  }
  // The whole write.
  WriteOutcome write(MasterState &m, const WriteRequest &w) const { return ops->write(*this, m, w); }
  // Largest register count one write can frame exactly.
  std::uint16_t max_write_regs() const { return ops->max_write_regs(*this); }
  // Sends one request PDU and takes its reply into `area`.
  Exchanged exchange(MasterState &m, const ExchangeRequest &x, std::span<std::uint8_t, kReplyArea> area) const {
    return ops->exchange(*this, m, x, area);
  }
  // False: the link has no way to carry function code `fc`.
  bool carries(std::uint8_t fc) const { return ops->carries(*this, fc); }
  // True: a read may go out while the reply of another is still due,
  // because replies are told apart on the way back.
  bool overlaps() const { return ops->overlaps(*this); }
  Due due(MasterState &m, const PendingRead &p, std::uint64_t now) const { return ops->due(*this, m, p, now); }
  void take_in(MasterState &m) const { ops->take_in(*this, m); }
};

// The link that the master state selects right now.
const Link &selected(const MasterState &m);

}  // namespace qvx::links
