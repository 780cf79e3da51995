// Answers one complete request frame. The simulator's own rules come first
// (--refuse-fc3, --write-role, the MBAP length against the PDU, device
// identification);
// everything else is libmodbus's modbus_reply. libmodbus writes its reply into
// one end of a socketpair and the simulator takes it from the other, so the
// simulator holds the reply's bytes (for the trace and for datagrams) and
// libmodbus never reads, flushes or blocks on a client's descriptor.
#pragma once

#include <modbus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ascii_frame.hpp"
#include "mbap_frame.hpp"
#include "options.hpp"

namespace sim {

// MBAP (TCP, UDP, TLS), RTU (a line, RTU over TCP) and ASCII (a line, ASCII
// over TCP); the last two are the serial framings: a unit to answer, unit 0
// a broadcast.
enum class Framing { mbap, rtu, ascii };

inline constexpr std::size_t kMaxReply = kAsciiMaxFrame;  // the longest of the three

class Responder {
 public:
  // nullptr, with a message on stderr, when libmodbus or the socketpair fails.
  static std::unique_ptr<Responder> make(const Options &opt, modbus_mapping_t *m);
  // One more on the same tables, for another thread: each has its own
  // libmodbus contexts and socketpair, and the tables are taken in turn.
  std::unique_ptr<Responder> another() const;
  ~Responder();
  Responder(const Responder &) = delete;
  Responder &operator=(const Responder &) = delete;

  // `frame` is one whole request: MBAP header and PDU; unit, PDU and a CRC
  // already checked; or ':' to CR LF, checked here. Writes the reply in the
  // same framing into `reply` (room for kMaxReply) and returns its length, 0
  // when nothing is to be sent. A client that may not write (its TLS role is
  // not --write-role) gets exception 01 for every function that writes.
  // `note`, when given, follows the request's -v line.
  std::size_t answer(Framing f, const std::uint8_t *frame, std::size_t len, std::uint8_t *reply,
                     bool may_write = true, const char *note = nullptr);

  // A line of its own under -v, after the time: what happened to a client.
  void note(const char *text) const;

  // A received frame that gets no answer, shown with the reason under -v.
  void ignored(const std::uint8_t *bytes, std::size_t len, const char *why) const;

 private:
  Responder(const Options &opt, modbus_mapping_t *m, std::shared_ptr<std::mutex> tables)
      : opt_(opt), map_(m), tables_(std::move(tables)) {}
  static std::unique_ptr<Responder> make_on(const Options &opt, modbus_mapping_t *m,
                                            std::shared_ptr<std::mutex> tables);
  std::size_t answer_ascii(const std::uint8_t *frame, std::size_t len, std::uint8_t *reply, const char *note);
  std::size_t reply_to(Framing f, const std::uint8_t *frame, std::size_t len, std::uint8_t *reply, bool may_write);
  std::size_t exception(Framing f, const std::uint8_t *frame, int code, std::uint8_t *reply);
  std::size_t take(std::uint8_t *reply);
  void trace(std::uint8_t dir, const std::uint8_t *bytes, std::size_t len, const char *note) const;

  const Options &opt_;
  modbus_mapping_t *map_;
  std::shared_ptr<std::mutex> tables_;  // held while libmodbus reads or writes map_
  modbus_t *tcp_ = nullptr;  // MBAP replies
  modbus_t *rtu_ = nullptr;  // RTU replies, CRC included; ASCII ones are made from them
  int pair_[2] = {-1, -1};   // libmodbus writes to [0], the simulator reads [1]
};

}  // namespace sim
