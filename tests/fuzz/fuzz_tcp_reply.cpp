// Fuzz target: everything a Modbus TCP server can send in reply to reads and
// writes of any block and unit, and to every operation of the rest of the
// data model, through the public class, with what one request leaves in the
// stream still there for the next. Judged by the reply oracle: requests go
// out exactly, their transaction ids count up by one per connection; frames
// of other transactions are dropped, or kept for a read of another table
// that is still collecting; a call succeeds and stores exactly when the
// first other frame is this request's reply; only exception 01 or 02
// switches the table; no call waits past its limit on the device's clock.
#include <cstring>

#include "data_model_ops.hpp"
#include "fuzz_input.hpp"
#include "oracle.hpp"

using namespace qvx;
using namespace qvx::fuzz;
namespace oracle = qvx::test::oracle;
using oracle::Verdict;

namespace {

constexpr std::uint64_t kLimitMs = 2000;       // one deadline per call
constexpr std::uint64_t kWritePauseMs = 100;   // before a write looks for its acknowledgement
constexpr std::uint64_t kSlackMs = 250;        // clock looks and the last wait's overshoot
constexpr std::size_t kReadAhead = 1024;       // what one receive of the library takes in at most

QuorvexNET::Quorvex q;

// The read whose request went out and whose answer is not decided yet.
struct Outstanding {
  bool active = false;
  oracle::Asked asked;
  bool met = false;  // another call (a write, a read of another block) took its answer in
  Bytes met_frame;
  bool met_used = false;
};

// The three two-call reads, each with its own phase: registers, coils,
// discrete inputs.
constexpr int kReads = 3;
int read_index(const Op &op) { return op.kind == Kind::Coils ? 1 : op.kind == Kind::Inputs ? 2 : 0; }

struct Model {
  std::uint8_t fc = 3;     // the read function code the next request must carry
  bool fc_either = false;  // a switching answer went by where the library may or may not have judged it
  bool have_tid = false;
  std::uint16_t tid = 0;   // of the last request on this connection
  std::size_t judged = 0;  // stream offset up to which whole frames were judged
  Outstanding reads[kReads];
} m;

void connect() {
  check(q.ConnectIP("127.0.0.1", 502) == 1, "connect failed");
  m = Model{};
}

// The request of this call: the exact frame, with the next transaction id.
oracle::Asked expect_request(oracle::Asked a) {
  const CallLog &c = call_log();
  check(c.sent.size() >= 8, "a request shorter than its header");
  a.tid = be16(c.sent.data());
  if (a.is_read()) check(c.sent[7] == a.fc, "the read function code switched without a refusal of the table");
  if (m.have_tid) check(a.tid == static_cast<std::uint16_t>(m.tid + 1), "transaction ids do not count up by one");
  m.have_tid = true;
  m.tid = a.tid;
  check(c.sent == oracle::request(a), "the request is not the exact frame");
  return a;
}

// The MBAP frames in what one call sent.
std::size_t frames_in(std::span<const std::uint8_t> sent) {
  std::size_t n = 0;
  for (std::size_t at = 0, size; (size = oracle::mbap_size(sent.subspan(at))) != 0 && size <= sent.size() - at; at += size)
    ++n;
  return n;
}

// A call of several requests: the first is `a` with the next transaction
// id, each later one's id one more; the model goes on from the last.
oracle::Asked expect_request_prefix(oracle::Asked a) {
  const CallLog &c = call_log();
  check(c.sent.size() >= 8, "a request shorter than its header");
  a.tid = be16(c.sent.data());
  if (m.have_tid) check(a.tid == static_cast<std::uint16_t>(m.tid + 1), "transaction ids do not count up by one");
  const Bytes first = oracle::request(a);
  check(c.sent.size() >= first.size() && std::equal(first.begin(), first.end(), c.sent.begin()),
        "the request is not the exact frame");
  std::uint16_t tid = a.tid;
  for (std::size_t at = first.size(), size; (size = oracle::mbap_size(std::span(c.sent).subspan(at))) != 0 &&
                                            size <= c.sent.size() - at;
       at += size) {
    check(be16(c.sent.data() + at) == static_cast<std::uint16_t>(tid + 1), "transaction ids do not count up by one");
    ++tid;
  }
  m.have_tid = true;
  m.tid = tid;
  return a;
}

struct Decision {
  bool decided = false;
  Bytes frame;  // the first frame of the call that is not stale for `a`
};

// The whole frames this call completed, judged against `a`: stale ones are
// dropped, and the first other one decides. A stale frame that is the answer
// of an outstanding read other than this call's own (`self`, -1 for none) is
// noted for it.
Decision decide(const oracle::Asked &a, int self) {
  const std::span<const std::uint8_t> s = tcp_stream();
  Decision d;
  while (!d.decided) {
    const std::size_t size = oracle::mbap_size(s.subspan(m.judged));
    if (size == 0 || size > s.size() - m.judged) break;
    // Too short to hold a unit and a function code, or longer than any
    // frame: the library drops the connection there, so what one receive
    // took in after it answers nothing.
    if (oracle::mbap_size_impossible(size)) break;
    const std::span<const std::uint8_t> frame = s.subspan(m.judged, size);
    m.judged += size;
    if (oracle::judge_tcp_frame(a, frame).verdict != Verdict::Stale) {
      d = {true, Bytes(frame.begin(), frame.end())};
    } else {
      for (int k = 0; k < kReads; ++k) {
        Outstanding &o = m.reads[k];
        if (k != self && o.active && !o.met && be16(frame.data()) == o.asked.tid) {
          o.met = true;
          o.met_frame.assign(frame.begin(), frame.end());
        }
      }
    }
  }
  // (Past a frame too short to hold a unit and a function code the stream
  // cannot be realigned; the library then has to drop the connection.)
  // One receive may take in what came after the answer, up to its buffer;
  // those bytes are then the first the next call judges.
  check(!d.decided || s.size() - m.judged <= kReadAhead || !connected(), "took bytes past its answer beyond one receive");
  return d;
}

bool same_read(const Outstanding &read, const Op &op) {
  const oracle::Asked &o = read.asked;
  const bool regs = op.kind == Kind::Regs;
  return o.unit == op.unit && o.start == op.start && o.count == (regs && op.count == 1 ? 2 : op.count);
}

// What an accepted reply of the read `op` stores.
void store_reply(const Op &op, std::span<const std::uint8_t> data) {
  if (op.kind == Kind::Regs) shadow_store(op.start, data);
  else shadow_store_bits(op.kind == Kind::Coils, op.start, op.count, data);
}

// One call of a read; true when the read is over (stored, refused, failed).
bool read_call(const Op &op) {
  const int self = read_index(op);
  Outstanding &read = m.reads[self];
  begin_call();
  const std::uint16_t r = op.kind == Kind::Regs ? q.RefreshRead(op.unit, op.start, op.count) : refresh_bits(q, op);
  const CallLog &c = call_log();
  if (!c.sent.empty()) {
    check(r == 0, "a sending call did not give 0");
    check(c.got.empty(), "a sending call took in bytes");
    oracle::Asked a = asked_of(op, oracle::Link::Tcp);
    if (op.kind == Kind::Regs) {
      a = oracle::read(oracle::Link::Tcp, op.unit, m.fc, op.start, op.count);
      if (m.fc_either && c.sent.size() > 7 && (c.sent[7] == 3 || c.sent[7] == 4)) a.fc = c.sent[7];
      m.fc = a.fc;
      m.fc_either = false;
    }
    read = Outstanding{};
    read.asked = expect_request(a);
    read.active = true;
    shadow_check("a sending call changed an image");
    return false;
  }
  check(c.elapsed_ms <= kLimitMs + kSlackMs, "a collecting call waited past its limit");
  if (!read.active) {
    check(r == 1, "a read that sent nothing did not give 1");
    shadow_check("a read that sent nothing changed the image");
    return true;
  }
  const Decision d = decide(read.asked, self);
  if (!same_read(read, op)) {
    check(r != 2, "a read of another block stored the outstanding read's reply");
    shadow_check("a read of another block changed the image");
    if (d.decided && !read.met) {
      read.met = true;
      read.met_frame = d.frame;
    }
    return true;
  }
  if (d.decided) {
    const oracle::Judged j = oracle::judge_tcp_frame(read.asked, d.frame);
    if (j.verdict == Verdict::Accept) {
      check(r == 2, "this request's reply was not taken");
      store_reply(op, j.regs);
    } else {
      check(r == 1, "a frame of this transaction that is no reply gave 2");
      if (op.kind == Kind::Regs) m.fc = oracle::next_read_fc(read.asked, j);
    }
    read.active = false;
    shadow_check("the image changed other than by the reply's registers");
    return true;
  }
  if (r == 2) {
    // Only an answer that another call took in and kept for this read.
    check(read.met && !read.met_used, "2 without this request's reply");
    const oracle::Judged j = oracle::judge_tcp_frame(read.asked, read.met_frame);
    check(j.verdict == Verdict::Accept, "2 for a kept frame that is not this request's reply");
    store_reply(op, j.regs);
    read.active = false;
    shadow_check("the image changed other than by the kept reply's registers");
    return true;
  }
  check(r == 1, "a collecting call did not give 1 or 2");
  shadow_check("a failed collecting call changed the image");
  if (read.met && !read.met_used) {
    // The answer went by in another call: judged now or dropped.
    read.met_used = true;
    if (op.kind == Kind::Regs && oracle::switches_table(read.asked, oracle::judge_tcp_frame(read.asked, read.met_frame)))
      m.fc_either = true;
    return true;
  }
  check(c.timed_out || c.released || c.elapsed_ms >= kLimitMs, "a collecting call gave up without a time-out");
  return c.released;
}

void read_op(const Op &op) {
  for (int call = 0; call < 4 && connected(); ++call)
    if (read_call(op)) return;
}

void write_op(const Op &op) {
  begin_call();
  const std::uint16_t r = q.WriteRegs(op.unit, op.start, op.count, write_words().data());
  const CallLog &c = call_log();
  shadow_check("a write changed the image");
  if (c.sent.empty()) {
    check(r == 0, "a write that sent nothing did not give 0");
    return;
  }
  const oracle::Asked a =
      expect_request(oracle::write(oracle::Link::Tcp, op.unit, op.start, op.count, write_bytes(op.count)));
  check(c.elapsed_ms <= kWritePauseMs + kLimitMs + kSlackMs, "a write waited past its limit");
  const Decision d = decide(a, -1);
  if (d.decided) {
    check(r == oracle::write_result(oracle::Link::Tcp, oracle::judge_tcp_frame(a, d.frame)),
          "a write reply was judged wrongly");
    return;
  }
  check(r == 1, "an unanswered write did not give 1");
  check(c.timed_out || c.released || c.elapsed_ms >= kLimitMs, "a write gave up without a time-out");
}

bool any_read_outstanding() {
  for (const Outstanding &o : m.reads)
    if (o.active) return true;
  return false;
}

// True when a device identification reply asks for another request: more
// objects, or the basic ones after a refusal of the extended read.
bool asks_for_more(const oracle::Asked &a, const oracle::Judged &j) {
  if (j.verdict == oracle::Verdict::Exception) return j.code == 2 || j.code == 3;
  if (j.verdict != oracle::Verdict::Accept) return false;
  Bytes pdu{43};
  pdu.insert(pdu.end(), j.regs.begin(), j.regs.end());
  return oracle::device_id_reply(pdu, a.code, a.object).more;
}

// A device identification of one or more requests. Only run with no read
// outstanding: the frames its later requests take in are not followed here.
void device_id_op(const oracle::Asked &first, std::uint16_t r, const char *text) {
  const CallLog &c = call_log();
  const oracle::Asked a = expect_request_prefix(first);
  const std::size_t requests = frames_in(c.sent);
  check(c.elapsed_ms <= requests * (kLimitMs + kSlackMs), "a device identification waited past its limits");
  if (requests > 1) {
    check(r == 1 || r == 2, "a device identification did not give 1 or 2");
    if (r != 2) check(text[0] == '\0', "a failed device identification left text");
    // Its frames are not followed one by one; but what came after the
    // answer of its last request is the next call's, as after any answer.
    const std::span<const std::uint8_t> s = tcp_stream();
    std::size_t end = m.judged;
    for (std::size_t at = m.judged, size; (size = oracle::mbap_size(s.subspan(at))) != 0 &&
                                          size <= s.size() - at && !oracle::mbap_size_impossible(size);) {
      at += size;
      end = at;
      if (be16(s.data() + at - size) == m.tid) break;
    }
    m.judged = end;
    return;
  }
  const Decision d = decide(a, -1);
  if (!d.decided) {
    check(r == 1, "an unanswered device identification did not give 1");
    return;
  }
  const oracle::Judged j = oracle::judge_tcp_frame(a, d.frame);
  if (asks_for_more(a, j)) {
    check(r == 1, "a device identification that could not go on did not give 1");
    return;
  }
  check(r == oracle::exchange_result(j), "a device identification reply was judged wrongly");
  if (r == 2) {
    Bytes pdu{43};
    pdu.insert(pdu.end(), j.regs.begin(), j.regs.end());
    check(std::string(text) == oracle::device_id_text(oracle::device_id_reply(pdu, a.code, a.object).objects),
          "the identification text is not the reply's objects");
  } else {
    check(text[0] == '\0', "a failed device identification left text");
  }
  expect_reason(q, j);
}

void exchange_op(const Op &op) {
  if (op.kind == Kind::DeviceId && any_read_outstanding()) return;
  char text[2048];
  std::memset(text, '#', sizeof text);
  begin_call();
  const std::uint16_t r = run_exchange(q, op, text);
  const CallLog &c = call_log();
  if (c.sent.empty()) {
    check(r == 0, "an operation that sent nothing did not give 0");
    shadow_check("an operation that sent nothing changed an image");
    return;
  }
  if (op.kind == Kind::DeviceId) {
    device_id_op(asked_of(op, oracle::Link::Tcp), r, text);
    shadow_check("a device identification changed an image");
    return;
  }
  const oracle::Asked a = expect_request(asked_of(op, oracle::Link::Tcp));
  const bool paced = op.kind != Kind::ReadWrite;
  check(c.elapsed_ms <= (paced ? kWritePauseMs : 0) + kLimitMs + kSlackMs, "an exchange waited past its limit");
  const Decision d = decide(a, -1);
  if (d.decided) {
    const oracle::Judged j = oracle::judge_tcp_frame(a, d.frame);
    check(r == oracle::exchange_result(j), "a reply was judged wrongly");
    if (r == 2 && op.kind == Kind::ReadWrite) shadow_store(op.start, j.regs);
    expect_reason(q, j);
  } else {
    check(r == 1, "an unanswered exchange did not give 1");
    check(c.timed_out || c.released || c.elapsed_ms >= kLimitMs, "an exchange gave up without a time-out");
  }
  shadow_check("an image changed other than by the reply's registers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in;
  if (!parse_input({data, size}, true, &in)) return 0;
  fresh_master();
  reset_device(in.config);
  connect();
  for (const Op &op : in.ops) {
    begin_op(op.device);
    if (op.reconnect || !connected()) connect();
    if (is_exchange(op)) exchange_op(op);
    else if (op.write && op.kind == Kind::Regs) write_op(op);
    else read_op(op);
  }
  q.Disconnect();
  return 0;
}
