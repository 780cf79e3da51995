// The Modbus side as the gateway sees it: lines (one connection or serial
// line each, one request at a time) that read blocks in two calls, write,
// and say why they failed, and a wait for whichever line's reply can be
// collected first. The library's masters stand behind it in the program; the
// tests can put a fake in their place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "config.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::gw {

using QuorvexNET::Reason;

class Line {
 public:
  virtual ~Line() = default;
  // Blocking: opens the link (closing any held one); true when it stands.
  virtual bool connect(const LinkUrl &link) = 0;
  virtual void disconnect() = 0;
  // How long a reply may take; 0: the link's own limits.
  virtual void set_reply_timeout(std::uint16_t ms) = 0;
  // The two-call read of `count` registers or bits: the first call sends (0,
  // or 1 when nothing could be sent), the call with the same arguments after
  // the bus reported the line collects (2 stored, 1 not).
  virtual std::uint16_t read(Table table, std::uint8_t unit, std::uint16_t start, std::uint16_t count) = 0;
  // What the last stored read brought, from the line's images.
  virtual void take(Table table, std::uint16_t start, std::span<std::uint16_t> out) = 0;
  // Blocking writes: 2 when the device acknowledged. `multiple`: one
  // register too goes out with function code 16.
  virtual std::uint16_t write_registers(std::uint8_t unit, std::uint16_t start, std::span<const std::uint16_t> words,
                                        bool multiple) = 0;
  virtual std::uint16_t write_coil(std::uint8_t unit, std::uint16_t n, bool on) = 0;
  // Why the last call ended as it did.
  virtual Reason reason() = 0;
  virtual std::uint8_t exception() = 0;
  // Why the last connect failed, in words beyond its reason: the TLS
  // failure, the system's reason a serial port did not open, or that the
  // host could not be reached.
  virtual std::string connect_failure() = 0;
  // The secure channel's failure behind a call that ended with Reason::Tls.
  virtual std::string tls_failure() = 0;
  // On RTU and ASCII frames: 0 the line's echo is not known yet, 1 the line
  // copies every request back, 2 it does not (as declared, or learned).
  virtual std::uint8_t line_echo() = 0;
};

class Bus {
 public:
  virtual ~Bus() = default;
  virtual std::unique_ptr<Line> make_line() = 0;
  // The index of a line whose sent read can be collected without blocking,
  // -1 when none became ready within `timeout_ms`, -2 when none has a read
  // outstanding. Every line passed is one this bus made.
  virtual std::int32_t wait_any(Line *const *lines, std::uint16_t n, std::uint32_t timeout_ms) = 0;
};

}  // namespace qvx::gw
