#include "responder.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/frame_line.hpp"
#include "device_id.hpp"
#include "registers.hpp"
#include "request_length.hpp"
#include "rtu_frame.hpp"
#include "stop.hpp"

namespace sim {

namespace {

constexpr std::uint8_t kEncapsulated = 43;
constexpr std::uint8_t kReadDeviceId = 14;

// The functions that change the tables, which a role other than --write-role
// may not use.
bool writes(std::uint8_t fc) { return fc == 5 || fc == 6 || fc == 15 || fc == 16 || fc == 22 || fc == 23; }

// libmodbus sleeps for the response time-out before some exception replies.
void make_prompt(modbus_t *ctx) { modbus_set_response_timeout(ctx, 0, 1); }

}  // namespace

std::unique_ptr<Responder> Responder::make(const Options &opt, modbus_mapping_t *m) {
  return make_on(opt, m, std::make_shared<std::mutex>());
}

std::unique_ptr<Responder> Responder::another() const { return make_on(opt_, map_, tables_); }

std::unique_ptr<Responder> Responder::make_on(const Options &opt, modbus_mapping_t *m,
                                              std::shared_ptr<std::mutex> tables) {
  std::unique_ptr<Responder> r(new Responder(opt, m, std::move(tables)));
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, r->pair_) != 0) {
    std::fprintf(stderr, "quorvex-sim: socketpair: %s\n", std::strerror(errno));
    return nullptr;
  }
  r->tcp_ = modbus_new_tcp("127.0.0.1", 502);  // never connected: only its reply building is used
  r->rtu_ = modbus_new_rtu("/dev/null", static_cast<int>(opt.baud), 'N', 8, 1);
  if (r->tcp_ == nullptr || r->rtu_ == nullptr) {
    std::fprintf(stderr, "quorvex-sim: %s\n", modbus_strerror(errno));
    return nullptr;
  }
  modbus_set_slave(r->rtu_, opt.unit);
  for (modbus_t *ctx : {r->tcp_, r->rtu_}) {
    modbus_set_socket(ctx, r->pair_[0]);
    make_prompt(ctx);
  }
  return r;
}

Responder::~Responder() {
  for (modbus_t *ctx : {tcp_, rtu_}) {
    if (ctx == nullptr) continue;
    modbus_set_socket(ctx, -1);  // the socketpair is closed below
    modbus_free(ctx);
  }
  for (int fd : pair_)
    if (fd >= 0) close(fd);
}

std::size_t Responder::answer(Framing f, const std::uint8_t *frame, std::size_t len, std::uint8_t *reply,
                              bool may_write, const char *note) {
  if (f == Framing::ascii) return answer_ascii(frame, len, reply, note);
  if (f == Framing::rtu && frame[0] != opt_.unit && frame[0] != 0) {
    ignored(frame, len, "(another unit)");
    return 0;
  }
  if (f == Framing::mbap && mbap_protocol(frame) != 0) {
    ignored(frame, len, "(protocol id not 0)");
    return 0;
  }
  trace(qvx::tools::kFrameReceived, frame, len, note);
  const std::size_t n = reply_to(f, frame, len, reply, may_write);
  if (n > 0) trace(qvx::tools::kFrameSent, reply, n, nullptr);
  return n;
}

// An ASCII request is answered as the RTU frame of the same unit and PDU,
// and the RTU reply sent back as ASCII.
std::size_t Responder::answer_ascii(const std::uint8_t *frame, std::size_t len, std::uint8_t *reply,
                                    const char *note) {
  std::uint8_t adu[kRtuMaxFrame];
  const char *why = nullptr;
  const std::size_t n = ascii_decode(frame, len, adu, why);
  if (n == 0) {
    ignored(frame, len, why);
    return 0;
  }
  if (adu[0] != opt_.unit && adu[0] != 0) {
    ignored(frame, len, "(another unit)");
    return 0;
  }
  trace(qvx::tools::kFrameReceived, frame, len, note);
  std::uint8_t request[kRtuMaxFrame], rtu_reply[kMaxReply];
  const std::size_t request_len = rtu_wrap(adu[0], adu + 1, n - 1, request);
  const std::size_t rtu_len = reply_to(Framing::ascii, request, request_len, rtu_reply, true);
  if (rtu_len == 0) return 0;
  const std::size_t out = ascii_encode(rtu_reply, rtu_len - 2, reply);  // without the CRC
  trace(qvx::tools::kFrameSent, reply, out, nullptr);
  return out;
}

// `frame` is MBAP for Framing::mbap, the RTU frame for the serial framings;
// so is the reply.
std::size_t Responder::reply_to(Framing f, const std::uint8_t *frame, std::size_t len, std::uint8_t *reply,
                                bool may_write) {
  const bool serial = f != Framing::mbap;
  const std::size_t head = serial ? 1 : kMbapHeader;
  const std::uint8_t *pdu = frame + head;
  const std::size_t pdu_len = len - head - (serial ? 2 : 0);
  // A broadcast is carried out where it can be, and never answered.
  const bool broadcast = serial && frame[0] == 0;

  if (opt_.refuse_fc3 && pdu[0] == 3) return broadcast ? 0 : exception(f, frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, reply);
  if (!may_write && writes(pdu[0])) return exception(f, frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, reply);
  // The MBAP length, and the hex digits between ':' and CR LF, must come to
  // what the function's own fields make the PDU; an RTU frame was cut by
  // those fields in the first place.
  const int want = request_pdu_length(pdu, pdu_len);
  if (f != Framing::rtu && want != kUnknownLength && static_cast<std::size_t>(want) != pdu_len)
    return broadcast ? 0 : exception(f, frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE, reply);

  if (pdu[0] == kEncapsulated && pdu_len >= 2 && pdu[1] == kReadDeviceId) {
    if (broadcast) return 0;
    std::uint8_t out[MODBUS_MAX_PDU_LENGTH];
    std::uint8_t code = 0;
    const std::size_t n = device_id_reply(pdu, pdu_len, out, code);
    if (n == 0) return exception(f, frame, code, reply);
    return serial ? rtu_wrap(frame[0], out, n, reply) : mbap_wrap(frame, out, n, reply);
  }

  {
    const std::lock_guard<std::mutex> hold(*tables_);
    refresh_live(map_, elapsed());
    modbus_reply(serial ? rtu_ : tcp_, frame, static_cast<int>(len), map_);
  }
  const std::size_t n = take(reply);
  // libmodbus leaves a few functions it knows of (7) without any reply.
  if (n == 0 && !broadcast) return exception(f, frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION, reply);
  return n;
}

std::size_t Responder::exception(Framing f, const std::uint8_t *frame, int code, std::uint8_t *reply) {
  modbus_reply_exception(f != Framing::mbap ? rtu_ : tcp_, frame, static_cast<unsigned>(code));
  return take(reply);
}

std::size_t Responder::take(std::uint8_t *reply) {
  // One message per reply: libmodbus sends each in one call.
  const ssize_t n = recv(pair_[1], reply, kMaxReply, MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void Responder::ignored(const std::uint8_t *bytes, std::size_t len, const char *why) const {
  trace(qvx::tools::kFrameReceived, bytes, len, why);
}

void Responder::note(const char *text) const {
  if (!opt_.verbose) return;
  const qvx::tools::FrameStamp t = qvx::tools::frame_stamp_now();
  flockfile(stdout);  // a line whole, whichever thread writes it
  std::printf("%02d:%02d:%02d.%03d %s\n", t.hour, t.minute, t.second, t.millisecond, text);
  std::fflush(stdout);
  funlockfile(stdout);
}

void Responder::trace(std::uint8_t dir, const std::uint8_t *bytes, std::size_t len, const char *note) const {
  if (!opt_.verbose) return;
  flockfile(stdout);
  qvx::tools::write_frame_line(stdout, qvx::tools::frame_stamp_now(), dir, bytes, len, note);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace sim
