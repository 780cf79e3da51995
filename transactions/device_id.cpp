#include "transactions/device_id.hpp"

#include "core/device_id_text.hpp"
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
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

std::uint16_t read_device_id(std::uint8_t adr, char *buf, std::uint16_t bufsize) {
  if (buf == nullptr || bufsize == 0) return 0;
  buf[0] = '\0';
  std::uint8_t code = kExtended;
  std::uint8_t object = 0;
  std::size_t end = 0;
  for (int reply = 0; reply < kMaxReplies; ++reply) {
    std::uint8_t pdu[kDeviceIdPduSize];
    build_device_id_pdu(pdu, code, object);
    std::uint8_t area[links::kReplyArea];
    const Exchange e = exchange(adr, pdu, 0, false, area);
    if (e.result == 0) return fail(buf, reply == 0 ? 0 : 1);
    if (e.x.verdict != Verdict::Accepted) return fail(buf, 1);
    const DeviceIdReply r = judge_device_id_reply(e.x.pdu, code, object);
    // A device that refuses the extended read may still give the basic objects.
    if (r.verdict == Verdict::Exception && reply == 0 && (r.exception == 2 || r.exception == 3)) {
      code = kBasic;
      continue;
    }
    if (r.verdict != Verdict::Accepted) return fail(buf, 1);
    end = append_device_objects({buf, bufsize}, end, r.objects, r.count);
    if (end == bufsize) return fail(buf, 1);
    if (!r.more) return 2;
    object = r.next;
  }
  return fail(buf, 1);
}

}  // namespace qvx
