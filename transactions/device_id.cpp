#include "transactions/device_id.hpp"

#include "core/device_id_text.hpp"
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/report.hpp"
#include "transactions/exchange.hpp"

namespace qvx {
namespace {

// Extended identification: a device answers with what its conformity level
// holds, basic objects at the least.
constexpr std::uint8_t kExtended = 3;
constexpr std::uint8_t kBasic = 1;
// A stream that needs more replies than this is not followed to its end.
constexpr int kMaxReplies = 8;

std::uint16_t fail(char *buf, std::uint16_t result) {
  buf[0] = '\0';
  return result;
}

}  // namespace

std::uint16_t read_device_id(MasterState &m, std::uint8_t adr, char *buf, std::uint16_t bufsize) {
  const bool room = buf != nullptr && bufsize != 0;
  if (room) buf[0] = '\0';
  if (may_send(m, kFcDeviceId, room) != Reason::Ok) return 0;
  std::uint8_t code = kExtended;
  std::uint8_t object = 0;
  std::size_t end = 0;
  for (int reply = 0; reply < kMaxReplies; ++reply) {
    std::uint8_t pdu[kDeviceIdPduSize];
    build_device_id_pdu(pdu, code, object);
    std::uint8_t area[links::kReplyArea];
    const links::Exchanged x = exchange(m, adr, pdu, kMaxPdu, false, area);
    if (x.reason != Reason::Ok) {
      const std::uint16_t r = unanswered(m, x);
      return fail(buf, reply == 0 ? r : 1);
    }
    const DeviceIdReply r = judge_device_id_reply(x.pdu, code, object);
    // A device that refuses the extended read may still give the basic objects.
    if (r.verdict == Verdict::Exception && reply == 0 && (r.exception == 2 || r.exception == 3)) {
      tally(m, Reason::Exception);
      code = kBasic;
      continue;
    }
    if (judged(m, {r.verdict, r.exception}) != 2) return fail(buf, 1);
    end = append_device_objects({buf, bufsize}, end, r.objects, r.count);
    if (end == bufsize) {
      finish(m, Reason::Refused);  // the text does not fit the caller's buffer
      return fail(buf, 1);
    }
    if (!r.more) return 2;
    object = r.next;
  }
  finish(m, Reason::BadFrame);  // a stream without end
  return fail(buf, 1);
}

}  // namespace qvx
