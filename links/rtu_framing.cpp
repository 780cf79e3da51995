// The RTU framing on any transport: unit and CRC around the PDU. A read's
// reply is delimited by what it says (unit, function code, then its byte
// count or the fixed length of an exception), so it is complete as soon as
// its last byte is in. A write's receive asks for more than any reply holds
// and ends on the transport's time-outs: the pacing writes have always had.
// A quick write's is delimited like a read's, by what the acknowledgement
// says. An adapter's copy of the request ahead of the reply is skipped.
#include <algorithm>

#include "core/pdu.hpp"
#include "core/report.hpp"
#include "core/rtu_frame.hpp"
#include "links/framing.hpp"

namespace qvx::links {
namespace {

// The longest request: the largest write PDU in its frame.
constexpr std::size_t kMaxRequest = kMaxWritePdu + kRtuOverhead;

std::size_t rtu_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu,
                     std::uint16_t *id) {
  *id = 0;  // a frame on a line carries no id: the line is flushed before each request instead
  return build_rtu_request(out, unit, pdu);
}

// Bytes of `got` that copy the start of `req`.
std::size_t common_prefix(std::span<const std::uint8_t> got, std::span<const std::uint8_t> req) {
  const std::size_t n = std::min(got.size(), req.size());
  return static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), req.begin()).first -
                                  got.begin());
}

// Takes bytes until `area` holds `want` of them or the wait ends.
bool fill(const Transport &t, ReplyWait &wait, std::span<std::uint8_t> area, std::size_t &have, std::size_t want,
          Rx &end) {
  want = std::min(want, area.size());
  if (have >= want) return true;
  const Received r = t.receive(area.subspan(have, want - have), wait, false);
  have += r.got;
  end = r.end;
  return have >= want;
}

// Receives a reply delimited by its own bytes into `area`; `start` is where
// it begins, past an adapter's copy of the request. Returns the bytes taken
// in. A write's acknowledgement begins as its request does: one shorter
// than the request is taken as soon as it is whole with a valid CRC, and
// one that is the request's very bytes (function codes 5, 6, 22) is taken
// as the acknowledgement.
std::size_t take_reply(const Transport &t, ReplyWait &wait, std::span<const std::uint8_t> req, std::size_t expected,
                       bool write, std::span<std::uint8_t> area, std::size_t &start, Rx &end) {
  constexpr std::size_t kShortest = 5;  // an exception reply: no reply is shorter
  std::size_t have = 0;
  start = 0;
  if (!fill(t, wait, area, have, kShortest, end)) return have;
  if (common_prefix(area.first(have), req) == have) {  // so far a copy of the request
    const bool copy_answers = write && expected == req.size();
    if (write && expected < req.size()) {
      if (!fill(t, wait, area, have, expected, end)) return have;
      if (open_rtu_frame(area.first(expected)).verdict == Verdict::Accepted) return have;
    }
    if (!fill(t, wait, area, have, req.size(), end)) return have;
    if (common_prefix(area.first(have), req) == req.size()) {
      if (copy_answers) return have;
      start = req.size();
      if (!fill(t, wait, area, have, start + kShortest, end)) return have;
    }
  }
  // The reply, as long as its own bytes say.
  for (;;) {
    const std::size_t want = start + rtu_frame_length(area.subspan(start, have - start), expected);
    if (have >= want || !fill(t, wait, area, have, want, end)) return have;
  }
}

Reply judged(std::span<std::uint8_t> frame, const ReplyWanted &w) {
  const RtuFrame f = open_rtu_frame(frame);
  if (f.verdict != Verdict::Accepted) return {reason_of(f.verdict), f.verdict};
  if (f.unit != w.unit) return {Reason::BadFrame, Verdict::WrongUnit};
  return {Reason::Ok, Verdict::Accepted, false, f.pdu};
}

Reply rtu_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  std::uint8_t req_bytes[kMaxRequest];
  const std::size_t req_size = build_rtu_request(std::span(req_bytes), w.unit, w.request);
  const std::span<const std::uint8_t> req(req_bytes, req_size);
  const bool read = w.pdu_size != 0;
  // A write's limits stay those of a receive of more than any reply holds.
  ReplyWait wait = t.begin_wait(read ? w.pdu_size + kRtuOverhead : area.size());
  // The acknowledgement's own length for the write's function code.
  const std::uint8_t head[2] = {w.unit, w.request[0]};
  const std::size_t expected = read ? w.pdu_size + kRtuOverhead : rtu_frame_length(head, kRtuOverhead + 5);
  Rx end = Rx::Ok;
  std::size_t start = 0;
  std::size_t have = 0;
  if (read || w.quick) {
    have = take_reply(t, wait, req, expected, !read, area, start, end);
  } else {
    fill(t, wait, area, have, area.size(), end);
    // A lone copy of a function code 6 request is its acknowledgement too.
    if (have > req.size() && common_prefix(area.first(have), req) == req.size()) start = req.size();
  }
  if (end == Rx::NoLink) return {Reason::NoLink, Verdict::NoReply};
  if (end == Rx::Broken) return {Reason::Closed, Verdict::NoReply};
  frame_received(area.first(start));  // the adapter's echo
  const std::span<std::uint8_t> rest = area.subspan(start, have - start);
  const std::size_t size = rtu_frame_length(rest, expected);
  if (rest.empty()) return {Reason::Timeout, Verdict::NoReply};
  if (rest.size() < size) {
    frame_received(rest);
    // The bytes stopped in the middle of a frame: a gap no RTU frame may have.
    return {Reason::BadFrame, Verdict::BadLength};
  }
  frame_received(rest.first(size));
  frame_received(rest.subspan(size));  // what followed the reply belongs to none
  return judged(rest.first(size), w);
}

std::uint16_t rtu_write_result(Reason r) {
  switch (r) {
    case Reason::Ok: return 2;
    case Reason::Exception: return 1;
    default: return 0;  // no usable reply
  }
}

void rtu_forget() {}  // nothing is kept between calls

}  // namespace

static_assert(kRtuOverhead <= kMaxOverhead);
constinit const Framing rtu_framing{kRtuOverhead, kMaxWriteRegs, rtu_wrap, rtu_receive, rtu_write_result,
                                    rtu_forget};

}  // namespace qvx::links
