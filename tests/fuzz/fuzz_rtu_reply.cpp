// Fuzz target: everything a device on the serial line can send in reply to
// reads and writes of any block and unit, and to every operation of the
// rest of the data model, through the public class, with what one request
// leaves on the line still queued for the next. Judged by the reply oracle:
// every request goes out exactly, after whatever was queued was discarded;
// a call stores and succeeds exactly when what came back in time holds this
// request's reply, and says why it failed; only exception 01 or 02 switches
// the table.
#include <algorithm>
#include <cstring>

#include "data_model_ops.hpp"
#include "fuzz_input.hpp"
#include "oracle.hpp"

using namespace qvx;
using namespace qvx::fuzz;
namespace oracle = qvx::test::oracle;

namespace {

QuorvexNET::Quorvex q;
std::uint8_t g_fc = 3;  // the read function code the next request must carry
bool g_echoes = false;  // the line declared to copy every request (else clean)

// The line's echo is declared at every connect, so a lone copy of a request
// that is acknowledged by its own bytes (5, 6, 22) is the echo on a line
// that echoes and the acknowledgement on a clean one; a copy ahead of any
// other reply is the echo either way. (What the library learns of a line
// whose echo is not declared is the line suites' to prove.)
oracle::Judged judge(const oracle::Asked &a) {
  const std::span<const std::uint8_t> got = reply_in_time();
  const oracle::Bytes req = oracle::request(a);
  const bool copy = got.size() >= req.size() && std::equal(req.begin(), req.end(), got.begin());
  const bool own = a.fc == 5 || a.fc == 6 || a.fc == 22;
  if (!copy || (own && !g_echoes)) return oracle::judge_rtu_frame(a, got);
  return oracle::judge_rtu_frame(a, got.subspan(req.size()));
}

void connect_line() {
  check(q.ConnectPortPath("/dev/fuzz", 9600) == 1, "connect failed");
  q.SetLineEcho(g_echoes ? 1 : 2);
  g_fc = 3;
}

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
  const oracle::Judged j = judge(a);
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
  const oracle::Judged j = judge(a);
  check(r == oracle::write_result(oracle::Link::Rtu, j), "a write reply was judged wrongly");
}

void bits_op(const Op &op) {
  const oracle::Asked a = asked_of(op, oracle::Link::Rtu);
  begin_call();
  const std::uint16_t sent = refresh_bits(q, op);
  shadow_check("a sending call changed an image");
  if (call_log().sent.empty()) {
    check(sent == 1, "a bit read that sent nothing did not give 1");
    return;  // refused: no bits, too many, past the bit image
  }
  check(sent == 0, "a sending call did not give 0");
  check(call_log().got.empty(), "a sending call took in bytes");
  expect_request(a);

  begin_call();
  const std::uint16_t r = refresh_bits(q, op);
  check(call_log().sent.empty(), "a collecting call sent");
  const oracle::Judged j = judge(a);
  check(r == oracle::read_result(j), "a bit read's reply was judged wrongly");
  if (r == 2) shadow_store_bits(op.kind == Kind::Coils, op.start, op.count, j.regs);
  shadow_check("the bit image changed other than by the reply's bits");
  expect_reason(q, j);
}

// A device identification: the first reply decides, unless it asks for
// another request (more objects, or the basic ones after a refusal).
void device_id_op(const oracle::Asked &a, std::uint16_t r, const char *text) {
  const CallLog &c = call_log();
  const Bytes first = oracle::request(a);
  check(!c.queued_at_request, "bytes queued on the line were not discarded before the request");
  check(c.sent.size() >= first.size() && std::equal(first.begin(), first.end(), c.sent.begin()),
        "the request is not the exact frame");
  const oracle::Judged j = judge(a);
  oracle::DeviceId d;
  if (j.verdict == oracle::Verdict::Accept) {
    Bytes pdu{43};
    pdu.insert(pdu.end(), j.regs.begin(), j.regs.end());
    d = oracle::device_id_reply(pdu, a.code, a.object);
  }
  const bool basic = j.verdict == oracle::Verdict::Exception && (j.code == 2 || j.code == 3);
  if (!basic && !d.more) {
    check(c.sent == first, "a device identification sent more than one request for one reply");
    check(r == oracle::exchange_result(j), "a device identification reply was judged wrongly");
    check(r == 2 ? std::string(text) == oracle::device_id_text(d.objects) : text[0] == '\0',
          "the identification text is not the reply's objects");
    expect_reason(q, j);
    return;
  }
  const oracle::Asked next = basic ? oracle::device_id(a.link, a.unit, 1, 0) : oracle::device_id(a.link, a.unit, 3, d.next);
  const Bytes second = oracle::request(next);
  check(c.sent.size() >= first.size() + second.size() &&
            std::equal(second.begin(), second.end(), c.sent.begin() + static_cast<std::ptrdiff_t>(first.size())),
        "the next identification request is not the one the reply asks for");
  check(r == 1 || r == 2, "a device identification did not give 1 or 2");
  if (r != 2) check(text[0] == '\0', "a failed device identification left text");
  else if (!basic) check(std::string(text).starts_with(oracle::device_id_text(d.objects)), "the text lost the first reply's objects");
}

void exchange_op(const Op &op) {
  const oracle::Asked a = asked_of(op, oracle::Link::Rtu);
  char text[2048];
  std::memset(text, '#', sizeof text);
  begin_call();
  const std::uint16_t r = run_exchange(q, op, text);
  if (call_log().sent.empty()) {
    check(r == 0, "an operation that sent nothing did not give 0");
    shadow_check("an operation that sent nothing changed an image");
    return;
  }
  if (op.kind == Kind::DeviceId) {
    device_id_op(a, r, text);
    shadow_check("a device identification changed an image");
    return;
  }
  expect_request(a);
  const oracle::Judged j = judge(a);
  check(r == oracle::exchange_result(j), "a reply was judged wrongly");
  if (r == 2 && op.kind == Kind::ReadWrite) shadow_store(op.start, j.regs);
  shadow_check("an image changed other than by the reply's registers");
  expect_reason(q, j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in;
  if (!parse_input({data, size}, false, &in)) return 0;
  fresh_master();
  reset_device(in.config);
  g_echoes = (data[0] & 0x20) != 0;
  connect_line();
  for (const Op &op : in.ops) {
    begin_op(op.device);
    if (op.reconnect) connect_line();
    if (is_bit_read(op)) bits_op(op);
    else if (is_exchange(op)) exchange_op(op);
    else if (op.write) write_op(op);
    else read_op(op);
  }
  q.Disconnect();
  return 0;
}
