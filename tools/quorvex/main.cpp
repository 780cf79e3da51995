// quorvex: poll or write the registers of Modbus devices from a terminal.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/frame_line.hpp"
#include "cycle.hpp"
#include "options.hpp"
#include "poller.hpp"
#include "report.hpp"
#include "writer.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

// The first Ctrl-C lets the call under way finish (a reply wait lasts up to
// two seconds, or -o) and prints the statistics; a second one ends at once.
extern "C" void on_stop(int) {
  if (g_stop) std::_Exit(1);
  g_stop = 1;
}

// Sleeps until `until`, in short steps so that Ctrl-C ends the wait at once.
void sleep_until(std::chrono::steady_clock::time_point until) {
  while (!g_stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

// -v: every frame on the wire, one line each, to standard error; of
// several targets, each line ends with the target's "host:port" (`user`).
void print_frame(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t count) {
  qvx::tools::write_frame_line(stderr, qvx::tools::frame_stamp_now(), dir, bytes, count,
                               static_cast<const char *>(user));
  std::fflush(stderr);
}

// Each target holds a link of its own: a long list may need more
// descriptors than the soft limit gives, and the hard limit may allow them.
void allow_descriptors(std::size_t links) {
#ifndef _WIN32
  rlimit l{};
  const rlim_t want = links + 64;  // and the few the process holds besides
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= want) return;
  l.rlim_cur = l.rlim_max == RLIM_INFINITY ? want : std::min(want, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
#else
  (void)links;
#endif
}

// True when the output has gone away (a closed pipe, a full disk): polling
// on would only print into nothing.
bool output_lost() { return std::ferror(stdout) != 0; }

}  // namespace

int main(int argc, char **argv) {
  using namespace qvx::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = parse_args(args);
  if (parsed.help) {
    std::fputs(help_text(), stdout);
    return 0;
  }
  if (parsed.version) {
    std::puts("quorvex " QUORVEX_VERSION);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "quorvex: %s\nTry 'quorvex --help'.\n", parsed.error.c_str());
    return 2;
  }
  const Options &o = parsed.options;

  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
#ifdef SIGPIPE
  // A reader that goes away (quorvex ... | head -1) ends the polling below
  // with the summary, instead of killing the process mid-line.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  allow_descriptors(o.targets.size());
  std::vector<std::unique_ptr<Station>> stations = make_stations(o);
  for (auto &s : stations) {
    if (o.trace) s->m.SetTrace(print_frame, s->label.empty() ? nullptr : s->label.data());
    s->poller.ensure_connected();
  }
  const Report report(o);
  report.header();

  // --id and writes take one target (the parser refuses a list).
  Station &one = *stations.front();
  if (o.device_id || !o.writes.empty()) {
    if (!one.poller.connected()) {
      report.not_connected({PollOutcome::NotConnected, o.table, false, one.poller.connect_reason()},
                           one.poller.resolve_error());
      return 1;
    }
    std::uint16_t r = 0;
    if (o.device_id) {
      one.poller.prepare_device_id();
      static char text[65535];  // room for any identification the library reads
      r = one.m.ReadDeviceId(o.units[0], text, sizeof text);
      report.device_id(r, static_cast<QuorvexNET::Reason>(one.m.LastReason()), one.m.LastException(), text);
    } else {
      one.poller.prepare_write(o.words());
      // The write ends with its acknowledgement; --paced keeps the pause and
      // the quiet line a device may have been set up to expect.
      one.m.SetQuickWrites(!o.paced);
      r = write_values(one.m, o);
      report.write(r, static_cast<QuorvexNET::Reason>(one.m.LastReason()), one.m.LastException());
    }
    one.poller.disconnect();
    return r == 2 ? 0 : 1;
  }

  // One poll reads every slave of every target; polls start one period apart.
  Cycle cycle(stations, g_stop);
  std::uint32_t polls = 0;
  auto next = std::chrono::steady_clock::now();
  while (!g_stop) {
    cycle.run(++polls);
    if (o.once || g_stop || output_lost()) break;
    next += std::chrono::milliseconds(o.interval_ms);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a slow poll delays the next, it does not pile them up
    sleep_until(next);
  }
  std::uint32_t sent = 0, answered = 0;
  for (auto &s : stations) {
    sent += s->sent;
    answered += s->answered;
    // Of several targets, each has its statistics, and then all of them together.
    if (!o.once && stations.size() > 1) s->report.summary(s->sent, s->answered);
    s->poller.disconnect();
  }
  if (!o.once) report.summary(sent, answered);
  return sent > 0 && sent == answered ? 0 : 1;
}
