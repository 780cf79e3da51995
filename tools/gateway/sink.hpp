// Where the poll loop hands its records: the MQTT publisher, or JSON lines
// on standard output or in a file.
#pragma once

#include <cstdio>
#include <string>

#include "record.hpp"

namespace qvx::gw {

class Sink {
 public:
  virtual ~Sink() = default;
  // Called from the poll loop; must not block on the network.
  virtual void put(Message m) = 0;
  // The end of one pass of the loop: a batch is complete.
  virtual void flush() {}
  // True when the output has gone away (a closed pipe, a full disk): the
  // loop then ends, as polling on would only write into nothing.
  virtual bool broken() const { return false; }
};

// One JSON object per line (record.hpp's json_line), flushed at every pass.
class JsonLinesSink final : public Sink {
 public:
  explicit JsonLinesSink(std::FILE *out) : out_(out) {}
  void put(Message m) override {
    const std::string line = json_line(m);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    dirty_ = true;
  }
  void flush() override {
    if (dirty_) std::fflush(out_);
    dirty_ = false;
  }
  bool broken() const override { return std::ferror(out_) != 0; }

 private:
  std::FILE *out_;
  bool dirty_ = false;
};

}  // namespace qvx::gw
