// The reply judge for the new function codes against the protocol oracle:
// every truncation, every changed byte and an extra byte of a good reply,
// and the exception forms, judged alike by both.
#include <gtest/gtest.h>

#include <functional>

#include "core/device_id_text.hpp"
#include "core/pdu_judge.hpp"
#include "device.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

// The good reply and every variant of it a faulty device might send.
std::vector<Bytes> variants(const Bytes &good) {
  std::vector<Bytes> out{good};
  for (std::size_t n = 0; n < good.size(); ++n) out.emplace_back(good.begin(), good.begin() + n);
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Flipping the lowest bit gives a near miss in a count or id; flipping the highest turns a
    // function code into its exception form. A 5-byte reply yields 20 variants in all: itself, 5
    // prefixes, 10 changed bytes, 1 extended and 3 exception forms.
    for (std::uint8_t d : {std::uint8_t{1}, std::uint8_t{0x80}}) {
      Bytes b = good;
      b[i] = static_cast<std::uint8_t>(b[i] ^ d);
      out.push_back(b);
    }
  }
  out.push_back(cat(good, {0x00}));
  // One byte short, exact and one byte too long, so that the length of an exception is tried from
  // both sides.
  const auto ex = static_cast<std::uint8_t>(good[0] | 0x80);
  out.push_back({ex});
  out.push_back({ex, 0x02});
  out.push_back({ex, 0x02, 0x00});
  return out;
}

struct Case {
  const char *what;
  Bytes request;
  // The judge's verdict on a reply, as accepted / exception.
  std::function<std::pair<bool, bool>(Bytes &)> judge;
};

oracle::Verdict protocol_verdict(const Bytes &request, const Bytes &reply) {
  return oracle::judge_pdu(oracle::parse_request(request), reply).verdict;
}

TEST(DataModelJudge, AgreesWithTheProtocolOnEveryVariantOfAGoodReply) {
  const Bytes coils = {1, 0x00, 0x13, 0x00, 0x13};   // 19 coils from 19
  const Bytes inputs = {2, 0xFF, 0xF0, 0x00, 0x08};  // 8 inputs from 65520
  const Bytes coil = {5, 0x00, 0xAC, 0xFF, 0x00};
  const Bytes many = {15, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01};
  const Bytes mask = {22, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25};
  const Bytes rw = cat({23, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06}, be({1, 2, 3}));
  const auto bits_case = [](const char *what, const Bytes &req) {
    // The count is taken from bytes 3 and 4 of the request, 0x00 and 0x13 being 19, so judge and
    // oracle work from the same request.
    const std::uint16_t count = static_cast<std::uint16_t>((req[3] << 8) | req[4]);
    return Case{what, req,
                [req, count](Bytes &p) {
                  const Judgement j = judge_read_reply(p, req[0], count);
                  return std::pair{j.verdict == Verdict::Accepted, j.verdict == Verdict::Exception};
                }};
  };
  const auto echo_case = [](const char *what, const Bytes &req) {
    return Case{what, req,
                [req](Bytes &p) {
                  // A mask write echoes all 7 bytes; the other echoes are 5 bytes long, which for
                  // function 15 is only the start of the request, without the byte count and data.
                  const Judgement j = judge_echo_reply(p, req, req[0] == 22 ? 7 : 5);
                  return std::pair{j.verdict == Verdict::Accepted, j.verdict == Verdict::Exception};
                }};
  };
  const Case cases[] = {
      bits_case("coils", coils),
      bits_case("discrete inputs", inputs),
      echo_case("one coil", coil),
      echo_case("coils", many),
      echo_case("mask write", mask),
      {"read/write", rw,
       [](Bytes &p) {
         // Six registers were asked for, hence 12 data bytes.
         const Judgement j = judge_counted_reply(p, 23, 12);
         return std::pair{j.verdict == Verdict::Accepted, j.verdict == Verdict::Exception};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes good = device_reply(c.request);
    // Must hold first: the variants mean something only when they start from a reply the oracle
    // accepts.
    ASSERT_EQ(protocol_verdict(c.request, good), oracle::Verdict::Accept);
    for (Bytes v : variants(good)) {
      const bool ok = protocol_verdict(c.request, v) == oracle::Verdict::Accept;
      const bool ex = protocol_verdict(c.request, v) == oracle::Verdict::Exception;
      // The judge gets a mutable reference, so the failure message prints a copy taken beforehand.
      const Bytes shown = v;
      const auto [accepted, exception] = c.judge(v);
      // Both flags are compared, so a reply the oracle finds neither acceptable nor an exception
      // must come out false on both.
      EXPECT_EQ(accepted, ok) << testing::PrintToString(shown);
      EXPECT_EQ(exception, ex) << testing::PrintToString(shown);
    }
  }
}

// The objects of a judged reply, taken apart again.
std::vector<std::pair<std::uint8_t, Bytes>> objects_of(const DeviceIdReply &r) {
  // Each object is an id, a length and that many value bytes, so the offset advances by 2 plus the
  // length: a 3-byte value puts the next id at 5. Lengths are taken as they stand, so call this
  // only with an accepted reply.
  std::vector<std::pair<std::uint8_t, Bytes>> out;
  std::size_t at = 0;
  for (int i = 0; i < r.count; ++i) {
    out.push_back({r.objects[at], Bytes(r.objects.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                        r.objects.begin() + static_cast<std::ptrdiff_t>(at + 2 + r.objects[at + 1]))});
    at += 2 + r.objects[at + 1];
  }
  return out;
}

TEST(DataModelJudge, DeviceIdentificationAgreesWithTheProtocol) {
  // Covers whole and paged streams. Code 3 from 4 with two per reply starts mid-stream, returns 4
  // and 5 and names 0x80 as next; code 2 from 1 returns that one object and names 2.
  struct Ask {
    std::uint8_t code, first;
    int per_reply;
  } asks[] = {{3, 0, 255}, {1, 0, 255}, {3, 0, 2}, {3, 4, 2}, {2, 1, 1}};
  for (const Ask &a : asks) {
    SCOPED_TRACE(testing::Message() << "code " << int{a.code} << " from " << int{a.first} << ", "
                                    << a.per_reply << " per reply");
    const Bytes good = device_reply({43, 0x0E, a.code, a.first}, a.per_reply);
    ASSERT_TRUE(oracle::device_id_reply(good, a.code, a.first).ok);
    std::vector<Bytes> all = variants(good);
    // Structures a faulty device gets wrong: more follows with nothing new.
    Bytes stuck = good;
    // Claims that more follows but names the very object just asked for, which would go round for
    // ever if followed.
    stuck[4] = 0xFF;
    stuck[5] = a.first;
    all.push_back(stuck);
    Bytes none = {43, 0x0E, a.code, 0x83, 0xFF, 0x05, 0x00};
    all.push_back(none);
    for (const Bytes &v : all) {
      const oracle::DeviceId want = oracle::device_id_reply(v, a.code, a.first);
      const DeviceIdReply got = judge_device_id_reply(v, a.code, a.first);
      ASSERT_EQ(got.verdict == Verdict::Accepted, want.ok) << testing::PrintToString(v);
      EXPECT_EQ(got.verdict == Verdict::Exception,
                protocol_verdict({43, 0x0E, a.code, a.first}, v) == oracle::Verdict::Exception)
          << testing::PrintToString(v);
      if (!want.ok) continue;
      EXPECT_EQ(got.more, want.more);
      if (want.more) {
        EXPECT_EQ(got.next, want.next);
      }
      EXPECT_EQ(objects_of(got), want.objects);
      char text[512];
      const std::size_t end = append_device_objects(text, 0, got.objects, got.count);
      ASSERT_LT(end, sizeof text);
      EXPECT_EQ(std::string(text, end), oracle::device_id_text(want.objects));
      EXPECT_EQ(text[end], '\0');
    }
  }
}

// The text fits exactly or not at all: the NUL needs its byte.
TEST(DataModelJudge, DeviceIdentificationTextNeedsRoomForItsNul) {
  // The text is 25 bytes, 15 for the first line and 10 for the escaped second, so 26 is the
  // smallest buffer that holds it with its NUL.
  const Bytes objects = {0x00, 3, 'A', 'b', 'c', 0x81, 1, '\n'};
  const std::string want = "VendorName=Abc\n0x81=\\x0A\n";
  for (std::size_t size = 0; size <= want.size() + 2; ++size) {
    std::vector<char> buf(size, '#');
    const std::size_t end = append_device_objects(buf, 0, objects, 2);
    // An end equal to the buffer size means the text did not fit. At size 25 the characters alone
    // would fit, yet 25 comes back as a failure.
    if (size > want.size()) {
      ASSERT_EQ(end, want.size());
      EXPECT_EQ(std::string(buf.data()), want);
    } else {
      EXPECT_EQ(end, size) << "a text of " << want.size() << " bytes reported as fitting " << size;
    }
  }
}

}  // namespace
}  // namespace qvx::test
