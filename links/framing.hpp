// A framing puts a request PDU into a frame and takes the PDU of the reply
// out of what a transport brings, delimiting frames its own way and checking
// what the frame adds (unit, CRC, transaction and protocol id). The PDU is
// then judged alike for every link (core/pdu_judge.hpp). Each framing lives
// in its own file; links.cpp puts them on transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/master_state.hpp"
#include "core/pdu_judge.hpp"
#include "links/transport.hpp"

namespace qvx::links {

// What the reply being received answers.
struct ReplyWanted {
  std::uint8_t unit;                     // the request's unit
  std::span<const std::uint8_t> request; // the request's PDU (function code first)
  std::uint16_t id;                      // the request's id in the framing (wrap gave it)
  // The normal reply's PDU size, or the most it may be where the reply's own
  // bytes tell its length; 0 for a register write's acknowledgement, which
  // ends when the line goes quiet.
  std::size_t pdu_size;
  std::uint8_t kind;                     // a read's collecting call: its read_kind_bit, else 0
  Collecting collecting;                 // reads whose replies may come first: kept for them
  bool quick = false;                    // a write: take the acknowledgement as soon as it is complete
  std::uint64_t named_sent_ms = 0;       // a read's call named by WaitAny: see ReadRequest
};

struct Reply {
  Reason reason = Reason::Ok;           // Ok: `pdu` is this request's, still to be judged
  Verdict verdict = Verdict::Accepted;  // with BadFrame: what the framing found wrong
  // With Timeout or Closed: the request's reply may still come, so a read
  // goes on collecting; otherwise the request is done with.
  bool may_follow = false;
  std::span<std::uint8_t> pdu{};
};

// No framing adds more than this to a PDU.
inline constexpr std::size_t kMaxOverhead = 8;

struct Framing {
  // Bytes a frame adds to its PDU, at most kMaxOverhead.
  std::size_t overhead;
  // Largest register count one write request can frame exactly.
  std::uint16_t max_write_regs;
  // True when replies can be told apart, so several reads may be out at once.
  bool overlaps;
  // Frames `pdu` for `unit` into `out`: the frame's length, 0 when it does
  // not fit. `id` takes the request's id, which its reply must carry (0
  // where frames carry none).
  std::size_t (*wrap)(MasterState &m, std::span<std::uint8_t> out, std::uint8_t unit,
                      std::span<const std::uint8_t> pdu, std::uint16_t *id);
  // Receives the reply to the request just sent, into `area`.
  Reply (*receive)(const Transport &t, MasterState &m, const ReplyWanted &w, std::span<std::uint8_t> area);
  // A write's result for what became of its acknowledgement: 2, 1 or 0.
  std::uint16_t (*write_result)(Reason r);
  // True when `bytes`, taken in after the request went out, hold a whole
  // frame that the call can judge without a wait (`w` as for receive).
  bool (*frame_in_hand)(std::span<const std::uint8_t> bytes, const ReplyWanted &w);
  // True: what is queued before a request goes is thrown away (frames with
  // no id to tell a late reply by); false: replies are matched by their ids.
  bool drops_queued;
};

extern const Framing rtu_framing;   // rtu_framing.cpp
extern const Framing mbap_framing;  // mbap_framing.cpp

}  // namespace qvx::links
