// The first pass over the command line: which words are options (with their
// texts, unchecked) and which are the target and the write values.
#pragma once

#include <string>
#include <vector>

namespace qvx::cli {

struct RawArgs {
  std::string mode = "tcp", units, ref, count, type, interval, timeout, port, baud, parity, databits,
              stopbits, order64;
  std::string ca, cert, key;  // --ca, --cert, --key
  bool zero = false, high_word_first = false, once = false, json = false, quiet = false, trace = false,
       device_id = false;
  bool paced = false, fallback_input = false;
  bool help = false, version = false;
  std::vector<std::string> positional;  // the target (not on USB), then the write values
  std::vector<std::string> given;       // each option as written ("-r", "--order64"), in order
};

// Fills `raw`; returns an error text, empty when the words make sense.
//
// Options may follow the target as with getopt, except those that choose
// what is read or written: after the target they could silently change the
// meaning of what came before, so they are refused there. After the first
// write value, a word of '-' and a digit is a negative value, not an option.
std::string scan_args(const std::vector<std::string> &args, RawArgs &raw);

}  // namespace qvx::cli
