// quorvex: poll or write the registers of one Modbus device from a terminal.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_line.hpp"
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

// -v: every frame on the wire, one line each, to standard error.
void print_frame(void *, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t count) {
  qvx::tools::write_frame_line(stderr, qvx::tools::frame_stamp_now(), dir, bytes, count);
  std::fflush(stderr);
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

  QuorvexNET::Quorvex q;
  if (o.trace) q.SetTrace(print_frame, nullptr);
  Poller poller(q, o);
  const Report report(o);
  const bool connected = poller.ensure_connected();
  report.header();

  if (o.device_id) {
    if (!connected) {
      report.not_connected({PollOutcome::NotConnected, o.table, false, poller.connect_reason()},
                           poller.resolve_error());
      return 1;
    }
    poller.prepare_device_id();
    static char text[65535];  // room for any identification the library reads
    const std::uint16_t r = q.ReadDeviceId(o.units[0], text, sizeof text);
    report.device_id(r, static_cast<QuorvexNET::Reason>(q.LastReason()), q.LastException(), text);
    poller.disconnect();
    return r == 2 ? 0 : 1;
  }

  if (!o.writes.empty()) {
    if (!connected) {
      report.not_connected({PollOutcome::NotConnected, o.table, false, poller.connect_reason()},
                           poller.resolve_error());
      return 1;
    }
    poller.prepare_write(o.words());
    // The write ends with its acknowledgement; --paced keeps the pause and
    // the quiet line a device may have been set up to expect.
    q.SetQuickWrites(!o.paced);
    const std::uint16_t r = write_values(q, o);
    report.write(r, static_cast<QuorvexNET::Reason>(q.LastReason()), q.LastException());
    poller.disconnect();
    return r == 2 ? 0 : 1;
  }

  // One poll reads every slave in turn; polls start one period apart.
  std::uint32_t polls = 0, sent = 0, answered = 0;
  auto next = std::chrono::steady_clock::now();
  while (!g_stop) {
    ++polls;
    for (const std::uint8_t unit : o.units) {
      const PollResult r = poller.poll(unit);
      if (g_stop) break;  // a read cut short by Ctrl-C is not counted
      ++sent;
      if (r.outcome == PollOutcome::Answered) ++answered;
      report.poll(polls, unit, r, poller.resolve_error(), q);
    }
    if (o.once || g_stop || output_lost()) break;
    next += std::chrono::milliseconds(o.interval_ms);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a slow poll delays the next, it does not pile them up
    sleep_until(next);
  }
  if (!o.once) report.summary(sent, answered);
  poller.disconnect();
  return sent > 0 && sent == answered ? 0 : 1;
}
