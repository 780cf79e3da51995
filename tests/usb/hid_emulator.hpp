// A stand-in for the supported USB HID device, on its own thread. It keeps a
// table of its registers by device address, answers every read request with
// the records of that table and applies every write request, and it checks
// each request byte by byte, noting every deviation as a fault.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

class HidEmulator {
 public:
  using Report = std::array<std::uint8_t, 65>;

  // `fd` is the emulator's end, which it closes when it stops: a
  // SOCK_SEQPACKET socket, where every request must be one 65-byte packet,
  // or (stream = true) a pty master, where requests are gathered to 65
  // bytes. Replies go out as the 64 data bytes of a report without ID, in
  // one write, as hidraw hands them over.
  HidEmulator(int fd, bool stream);
  ~HidEmulator();
  HidEmulator(const HidEmulator &) = delete;
  HidEmulator &operator=(const HidEmulator &) = delete;

  void set_reg(std::uint16_t device_address, std::uint16_t value);
  std::uint16_t reg(std::uint16_t device_address);
  // The request with this index (counting from 0) gets no reply.
  void ignore_request(std::size_t index);
  // The reply to the request with this index goes out `ms` late; requests
  // that come meanwhile are answered as usual.
  void delay_reply(std::size_t index, int ms);
  // Replies sent so far.
  std::size_t replies_sent();
  // Read replies end after this many data bytes (64 = a whole report).
  void set_read_reply_bytes(std::size_t n);

  std::vector<Report> requests();
  std::vector<std::string> faults();

  // The byte the emulator puts in the third, unused byte of each read
  // record: a reader that takes the wrong offsets picks it up.
  static constexpr std::uint8_t kRecordFiller = 0x5A;

 private:
  void run();
  void serve(const std::uint8_t *req, std::size_t n);
  void check(bool ok, std::size_t index, const std::string &what);
  bool check_header(const Report &r, std::size_t index);
  void answer_read(const Report &r, std::size_t index);
  void answer_write(const Report &r, std::size_t index);
  void send_reply(const std::uint8_t *data, std::size_t n);
  void send_due_replies();

  int fd_;
  bool stream_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::array<std::uint16_t, 65536> table_{};
  std::set<std::size_t> ignored_;
  std::map<std::size_t, int> delays_;
  struct Late {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Late> late_;
  std::size_t current_ = 0;  // index of the request being answered
  std::size_t replies_ = 0;
  std::size_t read_reply_bytes_ = 64;
  std::vector<Report> requests_;
  std::vector<std::string> faults_;
  std::thread thread_;
};

}  // namespace qvx::test
