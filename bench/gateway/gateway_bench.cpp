// Yardsticks for the gateway's bench rows, each printing one line of numbers:
//   lib-cycle PORT N ROUNDS   N masters read 10 registers each from the
//                             simulator at PORT, all sent, then collected with
//                             WaitAny: the median cycle in ms
//   pub-cost PORT COUNT       COUNT QoS 1 publishes of a value record with
//                             libmosquitto alone, all acknowledged: CPU us a message
//   rtt PORT ROUNDS           publish to a topic this client subscribes to:
//                             the median round trip through the broker in ms
//   pub-burst PORT COUNT ROUNDS   COUNT value records published at once with
//                             libmosquitto alone (QoS 1), ROUNDS times 3 s apart:
//                             the floor a subscriber's cycle spread is held to
//   raw-burst PORT COUNT ROUNDS   the same records as QoS 1 PUBLISH packets from
//                             a bare MQTT client, all in one write: what the
//                             broker itself takes to pass them on
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <quorvex/quorvex.hpp>

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  // RUSAGE_SELF covers all threads of the process, user and system time added. Only the difference
  // between two calls says anything about a run.
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int lib_cycle(std::uint16_t port, int n, int rounds) {
  // Created at full size and never resized, so the addresses collected in ptrs stay valid.
  std::vector<QuorvexNET::QuorvexMaster> masters(static_cast<std::size_t>(n));
  std::vector<QuorvexNET::QuorvexMaster *> ptrs;
  for (auto &m : masters) {
    if (m.ConnectIP("127.0.0.1", port) != 1) {
      std::fprintf(stderr, "lib-cycle: connect failed\n");
      return 1;
    }
    ptrs.push_back(&m);
  }
  std::vector<double> cycles;
  // Two extra rounds run first as a warm-up; their times are not recorded.
  for (int r = 0; r < rounds + 2; ++r) {
    const auto t0 = Clock::now();
    // Starts the read on every master before any reply is collected, so the devices work at the
    // same time.
    for (auto *m : ptrs) m->RefreshRead(1, 0, 10);
    int stored = 0;
    // WaitAny returns the index of a master to serve, and the same RefreshRead call then collects
    // its reply. The loop ends at the first negative result; 5000 ms limits each wait, not the
    // whole cycle.
    for (std::int32_t i; (i = QuorvexNET::QuorvexMaster::WaitAny(ptrs.data(), static_cast<std::uint16_t>(n), 5000)) >= 0;)
      stored += ptrs[static_cast<std::size_t>(i)]->RefreshRead(1, 0, 10) == 2;
    if (r >= 2) cycles.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Goes to stderr, so stdout still carries just the median. The short cycle's time stays in the
    // list.
    if (stored != n) std::fprintf(stderr, "lib-cycle: %d of %d stored\n", stored, n);
  }
  std::printf("%.3f\n", median(cycles));
  return 0;
}

// Shared between a run and its callbacks, which reach it through the pointer given to
// mosquitto_new, so it must outlive the client. connected stays -1 until the broker's answer
// arrives.
struct PubState {
  int acked = 0;
  int connected = -1;
  std::vector<Clock::time_point> sent;
  std::vector<double> rtts;
};

mosquitto *client(std::uint16_t port, PubState &s) {
  mosquitto *m = mosquitto_new(nullptr, true, &s);
  // 0 lifts libmosquitto's own limit on unacknowledged messages; the publishing loops keep a
  // window of 256 themselves.
  mosquitto_max_inflight_messages_set(m, 0);
  mosquitto_connect_callback_set(m, [](mosquitto *, void *p, int rc) { static_cast<PubState *>(p)->connected = rc; });
  // For QoS 1 this runs when the acknowledgement is in, not when the message is sent. It runs
  // inside mosquitto_loop on the calling thread, so the counter needs no lock.
  mosquitto_publish_callback_set(m, [](mosquitto *, void *p, int) { ++static_cast<PubState *>(p)->acked; });
  if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return nullptr;
  while (s.connected < 0) mosquitto_loop(m, 100, 1);
  return m;
}

int pub_cost(std::uint16_t port, int count) {
  PubState s;
  mosquitto *m = client(port, s);
  if (!m) return 1;
  const std::string payload = "{\"v\":21.5,\"t\":\"2027-01-02T09:00:00.000Z\",\"q\":\"good\"}";
  // Read after the connection is up, so its cost is left out of the figure.
  const double c0 = cpu_seconds();
  for (int i = 0; i < count; ++i) {
    // Message 1234 goes to bench/dev234/p4. As 10 divides 1000, a device keeps one point number
    // and the topics repeat after 1,000 messages.
    const std::string topic = "bench/dev" + std::to_string(i % 1000) + "/p" + std::to_string(i % 10);
    while (i - s.acked >= 256) mosquitto_loop(m, 100, 1);
    mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
  }
  while (s.acked < count) mosquitto_loop(m, 100, 1);
  // CPU seconds a message, in microseconds: 0.5 s for 10,000 messages prints 50.000.
  std::printf("%.3f\n", (cpu_seconds() - c0) / count * 1e6);
  mosquitto_destroy(m);
  return 0;
}

int pub_burst(std::uint16_t port, int count, int rounds) {
  PubState s;
  mosquitto *m = client(port, s);
  if (!m) return 1;
  const std::string payload = "{\"v\":21.5,\"t\":\"2027-01-02T09:00:00.000Z\",\"q\":\"good\"}";
  for (int r = 0; r < rounds; ++r) {
    // Rounds are spaced from start to start. The last loop below goes on serving the connection
    // until 3 s are up; a round that takes longer is followed at once by the next.
    const auto start = Clock::now();
    // 256 out at most, as the gateway keeps it: libmosquitto's cost grows with them.
    for (int i = 0; i < count; ++i) {
      // The acknowledgement count runs on across rounds, so the window test below counts all
      // messages so far: with 1,000 a round, message 300 of round 2 waits until 2,045 are
      // acknowledged.
      const std::string topic = "f/d" + std::to_string(i / 10) + "/p" + std::to_string(i % 10);
      while (count * r + i - s.acked >= 256) mosquitto_loop(m, 100, 1);
      mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }
    while (s.acked < count * (r + 1)) mosquitto_loop(m, 100, 1);
    while (Clock::now() - start < std::chrono::seconds(3)) mosquitto_loop(m, 100, 1);
  }
  mosquitto_destroy(m);
  return 0;
}

// MQTT 3.1.1 framing, enough for CONNECT and QoS 1 PUBLISH.
void put_length(std::string &out, std::size_t n) {
  // Seven bits a byte, lowest first, with the top bit set while more follow: 321 becomes 0xC1
  // 0x02. The test comes last so that 0 still writes one byte.
  do {
    const auto b = static_cast<char>(n & 0x7F);
    n >>= 7;
    out += static_cast<char>(b | (n ? 0x80 : 0));
  } while (n);
}
void put_text(std::string &out, const std::string &t) {
  // Two length bytes, high byte first, which limits a text to 65,535 bytes.
  out += static_cast<char>(t.size() >> 8);
  out += static_cast<char>(t.size() & 0xFF);
  out += t;
}
std::string packet(char type, const std::string &body) {
  // type is the whole first byte, flags included. The length that follows counts the body alone.
  std::string out(1, type);
  put_length(out, body.size());
  return out + body;
}

int raw_burst(std::uint16_t port, int count, int rounds) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  // Without this the kernel may hold back a small last segment until earlier data is acknowledged,
  // which would blur the timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 1;
  std::string hello;
  put_text(hello, "MQTT");
  // The length is given because the string contains a zero byte, where the plain constructor would
  // stop.
  hello += std::string("\x04\x02\x00\x3c", 4);  // level 4, clean session, keepalive 60 s
  put_text(hello, "raw-burst");
  hello = packet(0x10, hello);
  char ack[4];
  if (write(fd, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size()) || read(fd, ack, 4) != 4) return 1;
  const std::string payload = "{\"v\":21.5,\"t\":\"2027-01-02T09:00:00.000Z\",\"q\":\"good\"}";
  std::string burst;
  // Built once ahead of the rounds, so that a round spends its time on sending and not on making
  // strings.
  for (int i = 0; i < count; ++i) {
    std::string body;
    put_text(body, "f/d" + std::to_string(i / 10) + "/p" + std::to_string(i % 10));
    // MQTT forbids packet identifier 0, so ids run from 1 to 65535: i = 65534 gives 65535 and i =
    // 65535 gives 1 again.
    const int id = i % 65535 + 1;
    body += static_cast<char>(id >> 8);
    body += static_cast<char>(id & 0xFF);
    // 0x32 is PUBLISH with QoS 1. The payload has no length of its own; it is whatever the packet
    // length leaves after topic and id.
    burst += packet(0x32, body + payload);
  }
  std::vector<char> acks(static_cast<std::size_t>(count) * 4);
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (std::size_t off = 0; off < burst.size();) {
      // A write may take only part of the data, so off moves on by what was accepted.
      const ssize_t n = write(fd, burst.data() + off, burst.size() - off);
      if (n <= 0) return 1;
      off += static_cast<std::size_t>(n);
    }
    for (std::size_t got = 0; got < acks.size();) {  // every PUBACK is 4 bytes
      const ssize_t n = read(fd, acks.data() + got, acks.size() - got);
      if (n <= 0) return 1;
      got += static_cast<std::size_t>(n);
    }
    // Waiting until a time counted from the round's start keeps the starts 3 s apart, however long
    // the acknowledgements took.
    std::this_thread::sleep_until(start + std::chrono::seconds(3));
  }
  close(fd);
  return 0;
}

int rtt(std::uint16_t port, int rounds) {
  PubState s;
  mosquitto *m = client(port, s);
  if (!m) return 1;
  mosquitto_message_callback_set(m, [](mosquitto *, void *p, const mosquitto_message *) {
    auto *st = static_cast<PubState *>(p);
    // The last send time is the right one because only one message is under way: the loop below
    // publishes again only after this entry has arrived.
    st->rtts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - st->sent.back()).count());
  });
  mosquitto_subscribe(m, nullptr, "bench/rtt", 1);
  // Serves the connection for up to about 200 ms, giving the subscription time to take effect
  // before the first timed message.
  for (int i = 0; i < 20; ++i) mosquitto_loop(m, 10, 1);
  for (int i = 0; i < rounds; ++i) {
    s.sent.push_back(Clock::now());
    mosquitto_publish(m, nullptr, "bench/rtt", 1, "x", 1, false);
    const std::size_t want = static_cast<std::size_t>(i + 1);
    while (s.rtts.size() < want) mosquitto_loop(m, 100, 1);
  }
  std::printf("%.3f\n", median(s.rtts));
  mosquitto_destroy(m);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raises the soft limit on open files to the hard one, since lib-cycle holds a connection for
  // each of its N masters.
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  mosquitto_lib_init();
  // argc counts the program and the mode name too, so three numbers make 5.
  if (argc == 5 && std::strcmp(argv[1], "lib-cycle") == 0)
    return lib_cycle(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "pub-cost") == 0)
    return pub_cost(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "pub-burst") == 0)
    return pub_burst(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "raw-burst") == 0)
    return raw_burst(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "rtt") == 0) return rtt(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: quorvex-gateway-bench lib-cycle PORT N ROUNDS | pub-cost PORT COUNT | rtt PORT ROUNDS | "
               "pub-burst PORT COUNT ROUNDS | raw-burst PORT COUNT ROUNDS\n");
  // 2 marks wrong usage, apart from the 1 of a run that failed.
  return 2;
}
