/*
 * Turns command-line arguments into the view's start settings. parse_poller_args has them parsed,
 * refuses options that are not in kTaken, then builds a link per target, a device per link and
 * unit, and last the first block. The helpers translate the parser's types in qvx::cli into the
 * view's own. Errors come back as text, so an empty string means go on, and after an error the
 * output can already be partly filled.
 */
#include "poller_args.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "options.hpp"

namespace qvx::web {
namespace {

namespace cli = qvx::cli;

// The poller's options that the view gives a meaning to.
constexpr std::string_view kTaken[] = {"-m", "-a", "-r", "-0", "-c", "-t", "-B", "--order64", "-l", "-p", "-b",
                                       "-P", "-d", "-s", "-R", "-F", "--echo", "--no-echo", "--ca", "--cert", "--key"};

// The poller's options that mean nothing here, with why.
struct PollerOnly {
  std::string_view option;
  const char *why;
};
// Only chooses the words of a refusal: an option is refused because kTaken lacks it, so an entry
// here has no effect while kTaken lists the same option.
constexpr PollerOnly kPollerOnly[] = {
    {"-1", "the view polls until it is stopped; --seconds N stops it after N seconds"},
    {"-q", "the view prints no poll lines; the page shows the polls"},
    {"--json", "the view prints no poll lines; the page shows the polls, GET /api/state gives the last as JSON"},
    {"-o", "the view waits for a reply as long as the link does (2 s on TCP, RTU over TCP and UDP; RTU about "
           "0.1 s past the line time)"},
    {"-v", "the page shows the frames on the wire in its Frames panel"},
    {"--trace", "the page shows the frames on the wire in its Frames panel"},
    {"--id", "the view reads registers; quorvex --id reads the device identification"},
    {"--paced", "the view's writes end as soon as the device acknowledges them, so the polls go on at once"},
};

std::string refuse_option(const std::string &given) {
  const auto only = std::find_if(std::begin(kPollerOnly), std::end(kPollerOnly),
                                 [&](const PollerOnly &p) { return p.option == given; });
  if (only != std::end(kPollerOnly)) return given + ": " + only->why;
  return given + ": a quorvex option that the view does not take";
}

// Tells an option the user typed from a parser default, which the values in p.options alone cannot
// show.
bool was_given(const cli::ParseResult &p, std::string_view option) {
  return std::find(p.given.begin(), p.given.end(), option) != p.given.end();
}

// The link the options name, with the view's format for the parts of a
// line format not given (8N1 on RTU, as it always opened a line, where the
// poller has mbpoll's 8E1).
Link to_link(const cli::ParseResult &p) {
  Link l = link_of(p.options);
  // Saved before the defaults overwrite it; each part that was typed is then put back alone. On
  // RTU with just an even parity given, 8N1 becomes 8E1.
  const cli::LineFormat given = l.line;
  l.line = default_line(l.mode);
  if (was_given(p, "-d")) l.line.data_bits = given.data_bits;
  if (was_given(p, "-P")) l.line.parity = given.parity;
  if (was_given(p, "-s")) l.line.stop_bits = given.stop_bits;
  return l;
}

// The view's name for where the bytes of the block's values lie.
std::string to_order(const cli::Options &o, Block &b) {
  struct Named {
    std::string_view letters;
    Order order;
  };
  // Names of four and eight letters share one enum, so CDAB and GHEFCDAB both give Low; EFGHABCD
  // has no four-letter partner.
  static constexpr Named kOrders[] = {{"ABCD", Order::High},         {"CDAB", Order::Low},
                                      {"DCBA", Order::Little},       {"ABCDEFGH", Order::High},
                                      {"GHEFCDAB", Order::Low},      {"EFGHABCD", Order::Library},
                                      {"HGFEDCBA", Order::Little}};
  // A 16-bit value has no order; the 32-bit one is kept for when the page changes the type.
  const std::string_view letters = words_of(b.type) == 4 ? o.order64.name() : o.order32.name();
  for (const Named &n : kOrders) {
    if (n.letters == letters) {
      b.order = n.order;
      return {};
    }
  }
  return "--order64 " + std::string(letters) + ": the view shows ABCDEFGH, EFGHABCD, GHEFCDAB or HGFEDCBA";
}

std::string to_block(const cli::Options &o, Block &b) {
  switch (o.table) {
    case cli::Table::Holding: b.table = Table::Holding; break;
    case cli::Table::Input: b.table = Table::Input; break;
    default: return "-t: the view shows registers (-t 4, -t 3); coils and discrete inputs are not in the view yet";
  }
  const auto type = type_from_name(cli::value_type_name(o.type));
  if (!type) return std::string("-t: the view does not show values of type ") + cli::value_type_name(o.type) + " yet";
  // The type must be in the block before to_order runs, since its width decides which of the two
  // order options is read.
  b.type = *type;
  b.address = o.start;
  b.count = o.count;
  return to_order(o, b);
}

}  // namespace

std::string parse_poller_args(const std::vector<std::string> &args, PollerArgs &out) {
  const cli::ParseResult p = cli::parse_args(args, cli::TargetRule::Optional);
  // Help and version win over a parse error and leave the other fields of out untouched.
  if (p.help || p.version) {
    out.help = p.help;
    out.version = p.version;
    return {};
  }
  if (!p.error.empty()) return p.error;
  for (const std::string &g : p.given)
    if (std::find(std::begin(kTaken), std::end(kTaken), g) == std::end(kTaken)) return refuse_option(g);

  const cli::Options &o = p.options;
  if (!o.writes.empty())
    return o.mode == cli::Mode::Usb ? "write values: -m usb takes no target, and the view writes from the page"
                                    : "write values: the view takes one target and writes from the page";
  // No target counts as one, matching the single link added below. Three targets with four units
  // make 12 devices; the check comes before any device is built.
  if (o.units.size() * std::max<std::size_t>(1, o.targets.size()) > kMaxDevices)
    return "the targets and units make " + std::to_string(o.units.size() * std::max<std::size_t>(1, o.targets.size())) +
           " devices; the view polls at most " + std::to_string(kMaxDevices);
  out.unit = o.units.front();
  out.interval_ms = o.interval_ms;
  // USB has no target text, so its mode alone counts as a target.
  out.target = !o.target.empty() || o.mode == cli::Mode::Usb;
  out.link = to_link(p);
  std::vector<Link> links;
  for (const cli::Target &t : o.targets) {
    Link l = out.link;
    l.host = t.host;
    l.port = t.port;
    links.push_back(l);
  }
  if (links.empty()) links.push_back(out.link);
  out.link = links.front();
  out.devices.clear();
  // Units run inside targets: targets A and B with units 1 and 2 give A1, A2, B1, B2, so the first
  // entry matches out.link and out.unit.
  for (const Link &l : links)
    for (const std::uint8_t unit : o.units) {
      // Without a target there is no link to check yet, but the device is still listed, so
      // out.devices gets an entry per unit.
      if (out.target) {
        if (std::string e = check_link(l, unit); !e.empty()) return e;
      }
      out.devices.push_back(Device{{}, l, unit, out.target});
    }
  return to_block(o, out.block);
}

}  // namespace qvx::web
