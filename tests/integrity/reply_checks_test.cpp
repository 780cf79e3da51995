// Replies that do not answer the request exactly, over TCP, RTU on a line,
// RTU over TCP, UDP and TLS (every TCP row): the call fails (no 2), nothing is stored, only a
// refusal of the table switches holding and input registers, and the next
// poll or write succeeds. Each row's bytes are first judged by the protocol
// oracle, so the table and the oracle agree on what the row is.
#include <functional>

#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

using oracle::Verdict;

constexpr unsigned kTcp = 1;
constexpr unsigned kRtu = 2;
constexpr unsigned kRtuTcp = 4;
constexpr unsigned kUdp = 8;
constexpr unsigned kRtuFrames = kRtu | kRtuTcp;
constexpr unsigned kMbapFrames = kTcp | kUdp;
constexpr unsigned kAll = kRtuFrames | kMbapFrames;

const std::vector<Link> kLinks = and_tls({Link::Tcp, Link::Rtu, Link::RtuOverTcp, Link::Udp});

unsigned bit_of(Link l) {
  switch (l) {
    case Link::Tcp: return kTcp;
    case Link::Rtu: return kRtu;
    case Link::RtuOverTcp: return kRtuTcp;
    case Link::Udp: return kUdp;
    case Link::Tls: return kTcp;  // MBAP on a stream, as on TCP
  }
  return 0;
}

constexpr std::uint16_t kStart = 100;
constexpr std::uint16_t kCount = 10;

Bytes ramp_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x30 + i);
  return b;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The request the library must have sent, for the oracle.
oracle::Asked asked_for(const Request &r) {
  if (r.is_read()) return oracle::read(r.link, r.unit, r.fc, r.start, r.count, r.tid);
  return oracle::write(r.link, r.unit, r.start, r.count, r.values, r.tid);
}

oracle::Judged judge(const Request &r, const Bytes &reply) {
  const oracle::Asked a = asked_for(r);
  if (oracle::rtu_frames(r.link)) return oracle::judge_rtu(a, reply);
  return r.link == Link::Udp ? oracle::judge_tcp_frame(a, reply) : oracle::judge_tcp_call(a, reply).judged;
}

struct Row {
  const char *name;
  unsigned links;
  std::function<Bytes(const Request &)> reply;  // the whole reply to the first request
  Verdict verdict = Verdict::Reject;
  // Links on which the call waits out its limit: a stream has no pause to
  // end a frame that is cut short or longer than it says, nor a lost datagram.
  unsigned waits = 0;
};

// How long the failing call may take on `link`: at once, or its two seconds.
std::int64_t call_limit_ms(const Row &row, Link link) { return row.waits & bit_of(link) ? 3500 : 1500; }

struct Case {
  Link link;
  Row row;
  bool multi = false;  // writes: function code 16 instead of 6
  bool quick = false;  // writes: with quick writes on
};

// Every row on each link it applies to; writes with both function codes,
// paced and quick.
std::vector<Case> cases_of(const std::vector<Row> &rows, bool writes) {
  std::vector<Case> out;
  for (const Row &row : rows) {
    for (const Link link : kLinks) {
      if (!(row.links & bit_of(link))) continue;
      if (!writes) {
        out.push_back({link, row});
        continue;
      }
      for (const bool quick : {false, true})
        for (const bool multi : {false, true}) out.push_back({link, row, multi, quick});
    }
  }
  return out;
}

void PrintTo(const Case &c, std::ostream *os) {
  *os << link_name(c.link) << " " << c.row.name << (c.multi ? " fc16" : "") << (c.quick ? " quick" : "");
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
  return std::string(link_name(info.param.link)) + "_" + info.param.row.name + (info.param.multi ? "_fc16" : "") +
         (info.param.quick ? "_quick" : "");
}

class ReplyChecks : public LinkRig, public testing::WithParamInterface<Case> {
 protected:
  // The first request gets the row's reply, every later one a proper answer.
  void start_with_row() {
    const Row row = GetParam().row;
    start(GetParam().link, [row](int index, const Request &r) {
      if (index > 0) return answer(r);
      return Plan{{0, row.reply(r)}};
    });
  }
  // The row's bytes, judged against the first request as the device saw it.
  void expect_oracle_agrees() {
    const std::vector<Request> rs = device().requests();
    ASSERT_FALSE(rs.empty());
    const oracle::Judged j = judge(rs[0], GetParam().row.reply(rs[0]));
    EXPECT_EQ(j.verdict, GetParam().row.verdict) << "oracle: " << j.why;
  }
};

// ---- reads: one read of 10 holding registers at 100 from unit 1 ------------

const std::vector<Row> kReadRows = {
    {"one_register_of_ten", kAll, [](const Request &r) { return wrap(r, read_pdu(3, holding_block(kStart, 1))); }},
    {"three_register_bytes", kAll, [](const Request &r) { return wrap(r, {3, 3, 0x12, 0x34, 0x56}); }},
    {"byte_count_above_the_registers", kAll, [](const Request &r) { return wrap(r, cat({3, 20}, ramp_bytes(18))); },
     Verdict::Reject, kRtuTcp},
    {"byte_count_below_the_registers", kAll, [](const Request &r) { return wrap(r, cat({3, 18}, ramp_bytes(20))); }},
    {"eleven_registers", kAll, [](const Request &r) { return wrap(r, read_pdu(3, holding_block(kStart, 11))); }},
    {"another_unit", kAll, [](const Request &r) { return wrap_as(r, proper_pdu(r), 2, r.tid); }},
    // CRC-valid garbage: unit 0x55, byte count 0xEE, as long as the reply asked for.
    {"garbage_from_unit_0x55", kRtuFrames,
     [](const Request &r) { return wrap_as(r, cat({3, 0xEE}, ramp_bytes(20)), 0x55, 0); }, Verdict::Reject, kRtuTcp},
    {"input_registers_for_holding", kAll, [](const Request &r) { return wrap(r, read_pdu(4, input_block(kStart, kCount))); }},
    {"a_write_acknowledgement", kAll, [](const Request &r) { return wrap(r, {6, 0, kStart, 0, 1}); }},
    {"exception_with_a_byte_too_many", kAll, [](const Request &r) { return wrap(r, {0x83, 2, 0}); }},
    {"protocol_id_not_zero", kMbapFrames, [](const Request &r) {
       Bytes b = proper_reply(r);
       b[2] = 0xBE, b[3] = 0xEF;
       return b;
     }},
    {"bad_crc", kRtuFrames, [](const Request &r) {
       Bytes b = proper_reply(r);
       b.back() ^= 0x01;
       return b;
     }},
    {"first_half_only", kRtuFrames | kUdp, [](const Request &r) {
       const Bytes b = proper_reply(r);
       return Bytes(b.begin(), b.begin() + 12);
     }, Verdict::Reject, kRtuTcp},
    // A function code whose frame says nothing of its length.
    {"unknown_function_code", kAll, [](const Request &r) { return wrap(r, {0x41, 1, 2, 3, 4, 5}); }},
    // Silence on a line, a lost datagram: TCP waits on instead (tcp_stream_test).
    {"silence", kRtu | kRtuTcp | kUdp, [](const Request &) { return Bytes{}; }, Verdict::Reject, kRtuTcp | kUdp},
};

class ReadReplyChecks : public ReplyChecks {};

TEST_P(ReadReplyChecks, FailThePollStoreNothingAndKeepTheTable) {
  start_with_row();
  ASSERT_EQ(q.RefreshRead(1, kStart, kCount), 0);
  settle(0, 0);
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = q.RefreshRead(1, kStart, kCount); }), call_limit_ms(GetParam().row, GetParam().link));
  EXPECT_EQ(r, 1);
  expect_image_unchanged();
  expect_oracle_agrees();
  expect_poll_stores(kStart, kCount, 3);
  expect_poll_stores(200, 4, 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadReplyChecks, testing::ValuesIn(cases_of(kReadRows, false)), case_name);

// ---- exceptions: only 01 and 02 refuse the table ---------------------------

struct ExceptionRow {
  std::uint8_t code;
  std::uint8_t next_fc;
};

void PrintTo(const ExceptionRow &r, std::ostream *os) { *os << "exception " << int{r.code}; }

const ExceptionRow kExceptionRows[] = {{1, 4}, {2, 4}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {0x0A, 3}, {0x0B, 3}};

class ExceptionReplies : public LinkRig, public testing::WithParamInterface<std::tuple<Link, ExceptionRow>> {};

TEST_P(ExceptionReplies, OnlyARefusalSwitchesTheTable) {
  const auto [link, row] = GetParam();
  start(link, [code = row.code](int index, const Request &r) {
    return index == 0 ? Plan{{0, exception_of(r, code)}} : answer(r);
  });
  EXPECT_EQ(poll(kStart, kCount), 1);
  expect_image_unchanged();
  const oracle::Asked a = oracle::read(link, 1, 3, kStart, kCount);
  EXPECT_EQ(oracle::next_read_fc(a, {Verdict::Exception, row.code}), row.next_fc) << "oracle";
  expect_poll_stores(kStart, kCount, row.next_fc);
  expect_poll_stores(300, 2, row.next_fc);  // an accepted reply keeps the table
}

INSTANTIATE_TEST_SUITE_P(Codes, ExceptionReplies,
                         testing::Combine(testing::ValuesIn(kLinks), testing::ValuesIn(kExceptionRows)),
                         [](const auto &info) {
                           return std::string(link_name(std::get<0>(info.param))) + "_code_" +
                                  std::to_string(std::get<1>(info.param).code);
                         });

// ---- writes: WriteReg(1, 7, 0xBEEF) and WriteRegs(1, 7, 2, {1, 2}) ---------

// The acknowledgement of either write with one field changed by `edit`.
std::function<Bytes(const Request &)> edited_ack(std::function<void(Bytes &pdu)> edit) {
  return [edit](const Request &r) {
    Bytes pdu = proper_pdu(r);
    edit(pdu);
    return wrap(r, pdu);
  };
}

const std::vector<Row> kWriteRows = {
    {"echo_of_another_register", kAll, edited_ack([](Bytes &p) { p[2] ^= 0x01; })},
    {"echo_of_another_value_or_count", kAll, edited_ack([](Bytes &p) { p[4] ^= 0x01; })},
    {"acknowledgement_a_byte_short", kAll, edited_ack([](Bytes &p) { p.pop_back(); }), Verdict::Reject, kRtuTcp},
    {"acknowledgement_a_byte_long", kAll, edited_ack([](Bytes &p) { p.push_back(0); })},
    {"another_unit", kAll, [](const Request &r) { return wrap_as(r, proper_pdu(r), 9, r.tid); }},
    {"exception_from_another_unit", kAll,
     [](const Request &r) { return wrap_as(r, {static_cast<std::uint8_t>(r.fc | 0x80), 2}, 9, r.tid); }},
    {"exception_with_a_byte_too_many", kAll,
     [](const Request &r) { return wrap(r, {static_cast<std::uint8_t>(r.fc | 0x80), 2, 0}); }},
    {"a_read_reply", kAll, [](const Request &r) { return wrap(r, read_pdu(3, holding_block(7, 1))); }},
    {"protocol_id_not_zero", kMbapFrames, [](const Request &r) {
       Bytes b = proper_reply(r);
       b[3] = 1;
       return b;
     }},
    {"bad_crc", kRtuFrames, [](const Request &r) {
       Bytes b = proper_reply(r);
       b[b.size() - 2] ^= 0x80;
       return b;
     }},
    {"exception_02", kAll, [](const Request &r) { return exception_of(r, 2); }, Verdict::Exception},
};

class WriteAcknowledgements : public ReplyChecks {
 protected:
  std::uint16_t write() {
    const std::uint16_t two[] = {1, 2};
    return GetParam().multi ? q.WriteRegs(1, 7, 2, two) : q.WriteReg(1, 7, 0xBEEF);
  }
};

TEST_P(WriteAcknowledgements, MustEchoTheRequestExactly) {
  start_with_row();
  q.SetQuickWrites(GetParam().quick);
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = write(); }), call_limit_ms(GetParam().row, GetParam().link));
  EXPECT_EQ(r, oracle::write_result(GetParam().link, {GetParam().row.verdict}));
  expect_oracle_agrees();
  EXPECT_EQ(write(), 2) << "the next write";
  expect_image_unchanged();
  expect_poll_stores(kStart, kCount, 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteAcknowledgements, testing::ValuesIn(cases_of(kWriteRows, true)), case_name);

}  // namespace
}  // namespace qvx::test
