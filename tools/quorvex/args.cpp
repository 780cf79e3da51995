/*
 * Walks the words once from left to right and sorts them into option texts, flags and positional
 * words, stopping at the first error. Scanner::run picks the kind of word; long_option and cluster
 * share its index by reference, so a value in the next word is consumed with its option. The
 * positional words collected so far steer the scan: they decide whether an addressing option comes
 * too late and whether -5 is a value.
 */
#include "args.hpp"

#include <string_view>

namespace qvx::cli {
namespace {

// Options that take a value, with what the value means for error messages.
const char *value_option(char c) {
  switch (c) {
    case 'm': return "a mode: tcp, rtu, usb, rtutcp, udp or tls";
    case 'a': return "a slave address or a list such as 1,3,5:7";
    case 'r': return "a start reference";
    case 'c': return "a count of values";
    case 't': return "a table and type such as 4, 3, 4:int, 3:float or float";
    case 'l': return "a poll period in ms";
    case 'o': return "a reply time-out in seconds";
    case 'p': return "a TCP or UDP port";
    case 'b': return "a baud rate";
    case 'P': return "a parity: none";
    case 'd': return "a number of data bits: 8";
    case 's': return "a number of stop bits: 1";
    default: return nullptr;
  }
}

// Must cover the same letters as value_option: cluster dereferences this result without a null
// check once value_option has returned a text.
std::string *value_slot(char c, RawArgs &raw) {
  switch (c) {
    case 'm': return &raw.mode;
    case 'a': return &raw.units;
    case 'r': return &raw.ref;
    case 'c': return &raw.count;
    case 't': return &raw.type;
    case 'l': return &raw.interval;
    case 'o': return &raw.timeout;
    case 'p': return &raw.port;
    case 'b': return &raw.baud;
    case 'P': return &raw.parity;
    case 'd': return &raw.databits;
    case 's': return &raw.stopbits;
    default: return nullptr;
  }
}

// mbpoll options this poller does not have (yet), with why.
const char *unsupported(char c) {
  switch (c) {
    case 'u': return "-u: the report-server-id request is not supported; --id reads the device identification";
    case 'R':
    case 'F': return "RS-485 control of RTS (-R, -F) is not supported";
    default: return nullptr;
  }
}

// Options that choose what is read or written.
bool fixes_addressing(char c) {
  return c == 'm' || c == 'a' || c == 'r' || c == '0' || c == 't' || c == 'B';
}

bool looks_negative(const std::string &a) {
  return a.size() >= 2 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
}

class Scanner {
 public:
  explicit Scanner(RawArgs &raw) : raw_(raw) {}

  std::string run(const std::vector<std::string> &args) {
    bool only_positional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string &a = args[i];
      // A lone - or an empty word is positional. Over tcp, the -1 in "host 5 -1" is a value
      // because two words precede it, but in "host -1" it is the flag, so a negative first value
      // needs -- before it.
      if (only_positional || a.size() < 2 || a[0] != '-' || (after_first_value() && looks_negative(a))) {
        raw_.positional.push_back(a);
        continue;
      }
      std::string err;
      if (a == "--") only_positional = true;
      else if (a[1] == '-') err = long_option(a, args, i);
      else err = cluster(a, args, i);
      if (!err.empty()) return err;
    }
    return {};
  }

 private:
  // On USB there is no target: the first word is already a value.
  bool after_first_value() const {
    // The mode is settled by the time this can be true, since -m is refused once a positional word
    // exists.
    return raw_.positional.size() >= (raw_.mode == "usb" ? 1u : 2u);
  }

  std::string too_late(const std::string &opt) const {
    return opt + " after the " + std::string(raw_.mode == "usb" ? "first write value" : "target") +
           ": options that choose what is read or written (-m -a -r -0 -t -B --order64) go before it";
  }

  // --name FILE or --name=FILE.
  std::string file_option(const std::string &a, const std::string &name, const std::vector<std::string> &args,
                          std::size_t &i, std::string &out) {
    // A word longer than the name has = right after it: in --ca=x.pem the name takes 4 characters
    // and the file starts at index 5.
    if (a.size() > name.size()) out = a.substr(name.size() + 1);
    else if (i + 1 < args.size()) out = args[++i];
    if (out.empty()) return name + ": needs a file (PEM)";
    return {};
  }

  std::string long_option(const std::string &a, const std::vector<std::string> &args, std::size_t &i) {
    const std::string name = a.substr(0, a.find('='));
    raw_.given.push_back(name);
    if (name == "--ca") return file_option(a, name, args, i, raw_.ca);
    if (name == "--cert") return file_option(a, name, args, i, raw_.cert);
    if (name == "--key") return file_option(a, name, args, i, raw_.key);
    // Flags compare the whole word, not the name cut at =, so --json=1 ends as an unknown option.
    if (a == "--json") raw_.json = true;
    else if (a == "--id") raw_.device_id = true;
    else if (a == "--trace") raw_.trace = true;
    else if (a == "--paced") raw_.paced = true;
    else if (a == "--fallback-input") raw_.fallback_input = true;
    else if (a == "--help") raw_.help = true;
    else if (a == "--version") raw_.version = true;
    else if (a == "--order64" || a.rfind("--order64=", 0) == 0) {
      if (!raw_.positional.empty()) return too_late("--order64");
      // The name is 9 characters long, so = sits at index 9 and the value starts at 10.
      if (a.size() > 9) raw_.order64 = a.substr(10);
      else if (i + 1 < args.size()) raw_.order64 = args[++i];
      if (raw_.order64.empty()) return "--order64: needs an order: ABCDEFGH, EFGHABCD, GHEFCDAB or HGFEDCBA";
    } else {
      return "unknown option " + a;
    }
    return {};
  }

  // A cluster of one-letter options, as getopt reads them: "-1B", "-a5", "-a 5".
  std::string cluster(const std::string &a, const std::vector<std::string> &args, std::size_t &i) {
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      raw_.given.push_back(std::string("-") + c);
      if (fixes_addressing(c) && !raw_.positional.empty()) return too_late(std::string("-") + c);
      switch (c) {
        // Here continue moves on to the next letter of the word, so flags combine: -1a5 sets once,
        // then takes 5 as the value of -a.
        case '0': raw_.zero = true; continue;
        case '1': raw_.once = true; continue;
        case 'B': raw_.high_word_first = true; continue;
        case 'q': raw_.quiet = true; continue;
        case 'v': raw_.trace = true; continue;
        case 'h': raw_.help = true; continue;
        case 'V': raw_.version = true; continue;
        default: break;
      }
      if (const char *why = unsupported(c)) return why;
      const char *meaning = value_option(c);
      if (!meaning) {
        // The digits 0 and 1 were taken as flags above, so the hint about negative values covers
        // the other digits and the dot.
        if ((c >= '2' && c <= '9') || c == '.')
          return "unknown option " + a + " (write negative values after --, e.g. -- -5)";
        return std::string("unknown option -") + c;
      }
      std::string value;
      // The rest of the word wins over the next word: -a1B stores 1B and sets no flag. A next word
      // is taken even when it begins with -, so -r -5 stores -5.
      if (k + 1 < a.size()) value = a.substr(k + 1);
      else if (i + 1 < args.size()) value = args[++i];
      if (value.empty()) return std::string("-") + c + ": needs " + meaning;
      *value_slot(c, raw_) = value;
      return {};  // the value took the rest of this word
    }
    return {};
  }

  RawArgs &raw_;
};

}  // namespace

std::string scan_args(const std::vector<std::string> &args, RawArgs &raw) { return Scanner(raw).run(args); }

}  // namespace qvx::cli
