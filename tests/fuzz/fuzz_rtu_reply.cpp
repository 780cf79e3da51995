// Fuzz target: everything a device on the serial line can send in reply to
// reads and writes of any block and unit, through the public class, with
// what one request leaves on the line still queued for the next. Judged by
// the reply oracle: every request goes out exactly, after whatever was
// queued was discarded; a call stores and succeeds exactly when what came
// back in time holds this request's reply; only exception 01 or 02
// switches the table.
#include "fuzz_input.hpp"
#include "oracle.hpp"

using namespace qvx;
using namespace qvx::fuzz;
namespace oracle = qvx::test::oracle;

namespace {

QuorvexNET::Quorvex q;
std::uint8_t g_fc = 3;  // the read function code the next request must carry

void expect_request(const oracle::Asked &a) {
  const CallLog &c = call_log();
  check(!c.queued_at_request, "bytes queued on the line were not discarded before the request");
  if (a.is_read()) check(c.sent.size() > 1 && c.sent[1] == a.fc, "the read function code switched without a refusal of the table");
  check(c.sent == oracle::request(a), "the request is not the exact frame");
}

void read_op(const Op &op) {
  const oracle::Asked a = oracle::read(oracle::Link::Rtu, op.unit, g_fc, op.start, op.count);
  begin_call();
  const std::uint16_t sent = q.RefreshRead(op.unit, op.start, op.count);
  shadow_check("a sending call changed the image");
  if (call_log().sent.empty()) {
    check(sent == 1, "a read that sent nothing did not give 1");
    return;  // refused: past the image or the reply area
  }
  check(sent == 0, "a sending call did not give 0");
  check(call_log().got.empty(), "a sending call took in bytes");
  expect_request(a);

  begin_call();
  const std::uint16_t r = q.RefreshRead(op.unit, op.start, op.count);
  check(call_log().sent.empty(), "a collecting call sent");
  const oracle::Judged j = oracle::judge_rtu(a, reply_in_time());
  if (j.verdict == oracle::Verdict::Accept) {
    check(r == 2, "this request's reply was not taken");
    shadow_store(op.start, j.regs);
  } else {
    check(r != 2, "2 for bytes that are not this request's reply");
    check(r == 1, "a collecting call did not give 1 or 2");
  }
  shadow_check("the image changed other than by the reply's registers");
  g_fc = oracle::next_read_fc(a, j);
}

void write_op(const Op &op) {
  const Bytes values = write_bytes(op.count);
  begin_call();
  const std::uint16_t r = q.WriteRegs(op.unit, op.start, op.count, write_words().data());
  shadow_check("a write changed the image");
  if (call_log().sent.empty()) {
    check(r == 0, "a write that sent nothing did not give 0");
    return;
  }
  const oracle::Asked a = oracle::write(oracle::Link::Rtu, op.unit, op.start, op.count, values);
  expect_request(a);
  const oracle::Judged j = oracle::judge_rtu(a, reply_in_time());
  check(r == oracle::write_result(oracle::Link::Rtu, j), "a write reply was judged wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in;
  if (!parse_input({data, size}, false, &in)) return 0;
  fresh_master();
  reset_device(in.config);
  check(q.ConnectPortPath("/dev/fuzz", 9600) == 1, "connect failed");
  g_fc = 3;
  for (const Op &op : in.ops) {
    begin_op(op.device);
    if (op.reconnect) {
      check(q.ConnectPortPath("/dev/fuzz", 9600) == 1, "connect failed");
      g_fc = 3;
    }
    if (op.write) write_op(op);
    else read_op(op);
  }
  q.Disconnect();
  return 0;
}
