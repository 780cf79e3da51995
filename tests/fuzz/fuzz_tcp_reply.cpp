// Fuzz target: everything a Modbus TCP server can send in reply to reads and
// writes of any block and unit, through the public class, with what one
// request leaves in the stream still there for the next. Judged by the
// reply oracle: requests go out exactly, their transaction ids count up by
// one per connection; frames of other transactions are dropped; a call
// succeeds and stores exactly when the first other frame is this request's
// reply; only exception 01 or 02 switches the table; no call waits past
// its limit on the device's clock.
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

struct Model {
  std::uint8_t fc = 3;     // the read function code the next request must carry
  bool fc_either = false;  // a switching answer went by where the library may or may not have judged it
  bool have_tid = false;
  std::uint16_t tid = 0;   // of the last request on this connection
  std::size_t judged = 0;  // stream offset up to which whole frames were judged
  Outstanding read;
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

struct Decision {
  bool decided = false;
  Bytes frame;  // the first frame of the call that is not stale for `a`
};

// The whole frames this call completed, judged against `a`: stale ones are
// dropped, and the first other one decides. A stale frame that is the
// outstanding read's answer is noted for it.
Decision decide(const oracle::Asked &a) {
  const std::span<const std::uint8_t> s = tcp_stream();
  Decision d;
  while (!d.decided) {
    const std::size_t size = oracle::mbap_size(s.subspan(m.judged));
    if (size == 0 || size > s.size() - m.judged) break;
    // Too short to hold a unit and a function code: the library drops the
    // connection there, so what one receive took in after it answers nothing.
    if (size < 8) break;
    const std::span<const std::uint8_t> frame = s.subspan(m.judged, size);
    m.judged += size;
    if (oracle::judge_tcp_frame(a, frame).verdict != Verdict::Stale) {
      d = {true, Bytes(frame.begin(), frame.end())};
    } else if (m.read.active && !m.read.met && !a.is_read() && be16(frame.data()) == m.read.asked.tid) {
      m.read.met = true;
      m.read.met_frame.assign(frame.begin(), frame.end());
    }
  }
  // (Past a frame too short to hold a unit and a function code the stream
  // cannot be realigned; the library then has to drop the connection.)
  // One receive may take in what came after the answer, up to its buffer;
  // those bytes are then the first the next call judges.
  check(!d.decided || s.size() - m.judged <= kReadAhead || !connected(), "took bytes past its answer beyond one receive");
  return d;
}

bool same_read(const Op &op) {
  const oracle::Asked &o = m.read.asked;
  return o.unit == op.unit && o.start == op.start && o.count == (op.count == 1 ? 2 : op.count);
}

// One call of a read; true when the read is over (stored, refused, failed).
bool read_call(const Op &op) {
  begin_call();
  const std::uint16_t r = q.RefreshRead(op.unit, op.start, op.count);
  const CallLog &c = call_log();
  if (!c.sent.empty()) {
    check(r == 0, "a sending call did not give 0");
    check(c.got.empty(), "a sending call took in bytes");
    oracle::Asked a = oracle::read(oracle::Link::Tcp, op.unit, m.fc, op.start, op.count);
    if (m.fc_either && c.sent.size() > 7 && (c.sent[7] == 3 || c.sent[7] == 4)) a.fc = c.sent[7];
    m.fc = a.fc;
    m.fc_either = false;
    m.read = Outstanding{};
    m.read.asked = expect_request(a);
    m.read.active = true;
    shadow_check("a sending call changed the image");
    return false;
  }
  check(c.elapsed_ms <= kLimitMs + kSlackMs, "a collecting call waited past its limit");
  if (!m.read.active) {
    check(r == 1, "a read that sent nothing did not give 1");
    shadow_check("a read that sent nothing changed the image");
    return true;
  }
  const Decision d = decide(m.read.asked);
  if (!same_read(op)) {
    check(r != 2, "a read of another block stored the outstanding read's reply");
    shadow_check("a read of another block changed the image");
    if (d.decided && !m.read.met) {
      m.read.met = true;
      m.read.met_frame = d.frame;
    }
    return true;
  }
  if (d.decided) {
    const oracle::Judged j = oracle::judge_tcp_frame(m.read.asked, d.frame);
    if (j.verdict == Verdict::Accept) {
      check(r == 2, "this request's reply was not taken");
      shadow_store(op.start, j.regs);
    } else {
      check(r == 1, "a frame of this transaction that is no reply gave 2");
      m.fc = oracle::next_read_fc(m.read.asked, j);
    }
    m.read.active = false;
    shadow_check("the image changed other than by the reply's registers");
    return true;
  }
  if (r == 2) {
    // Only an answer that another call took in and kept for this read.
    check(m.read.met && !m.read.met_used, "2 without this request's reply");
    const oracle::Judged j = oracle::judge_tcp_frame(m.read.asked, m.read.met_frame);
    check(j.verdict == Verdict::Accept, "2 for a kept frame that is not this request's reply");
    shadow_store(op.start, j.regs);
    m.read.active = false;
    shadow_check("the image changed other than by the kept reply's registers");
    return true;
  }
  check(r == 1, "a collecting call did not give 1 or 2");
  shadow_check("a failed collecting call changed the image");
  if (m.read.met && !m.read.met_used) {
    // The answer went by in another call: judged now or dropped.
    m.read.met_used = true;
    if (oracle::switches_table(m.read.asked, oracle::judge_tcp_frame(m.read.asked, m.read.met_frame))) m.fc_either = true;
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
  const Decision d = decide(a);
  if (d.decided) {
    check(r == oracle::write_result(oracle::Link::Tcp, oracle::judge_tcp_frame(a, d.frame)),
          "a write reply was judged wrongly");
    return;
  }
  check(r == 1, "an unanswered write did not give 1");
  check(c.timed_out || c.released || c.elapsed_ms >= kLimitMs, "a write gave up without a time-out");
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
    if (op.write) write_op(op);
    else read_op(op);
  }
  q.Disconnect();
  return 0;
}
