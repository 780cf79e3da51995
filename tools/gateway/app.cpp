/*
 * Turns the parsed arguments into one running gateway. It loads the config, picks this shard's
 * devices, opens one output, an MQTT publisher or a writer of JSON lines, and hands that to the
 * engine, whose loop then runs in this thread. Set requests travel the other way, from the
 * publisher through a callback into the engine. The parts refer to each other, so the order in
 * which they are built and stopped matters.
 */
#include "app.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "check.hpp"
#include "config.hpp"
#include "engine.hpp"
#include "metrics.hpp"
#include "mqtt.hpp"
#include "say.hpp"

namespace qvx::gw {
namespace {

// The broker's password, from its file: the first line.
bool read_password(const std::string &path, std::string &out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  // A file saved with CRLF line ends leaves the carriage return on the line; it is not part of the
  // password.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

}  // namespace

int run_gateway(const Args &args, Bus &bus, const std::atomic<bool> &stop) {
  const LoadResult loaded = load_config_file(args.config);
  if (!loaded.config) {
    for (const ConfigError &e : loaded.errors) std::fprintf(stderr, "%s\n", format_error(args.config, e).c_str());
    std::fprintf(stderr, "quorvex-gateway: %zu error%s in %s: nothing started\n", loaded.errors.size(),
                 loaded.errors.size() == 1 ? "" : "s", args.config.c_str());
    return 1;
  }
  const Config &config = *loaded.config;
  // --shard K/N: devices K, K+N, K+2N ... of the file, so N gateways share one fleet.
  std::vector<const Device *> devices;
  // shard counts from 1 and i from 0: with --shard 2/3 the test is i % 3 == 1, which takes indexes
  // 1, 4 and 7, the file's second, fifth and eighth devices.
  for (std::size_t i = 0; i < config.devices.size(); ++i)
    if (i % args.shards == args.shard - 1) devices.push_back(&config.devices[i]);
  // Returns before an output is opened, so a check touches neither the queue file nor the broker.
  if (args.check) {
    std::fputs(plan_text(devices).c_str(), stdout);
    return 0;
  }
  Topics topics{config.prefix, config.name};
  // Shards of one config share its name; the suffix, such as gateway-2of3, keeps their ids apart.
  if (args.shards > 1) topics.gateway_id += "-" + std::to_string(args.shard) + "of" + std::to_string(args.shards);

  std::unique_ptr<Sink> sink;
  std::unique_ptr<MqttPublisher> mqtt;
  std::FILE *file = nullptr;
  // The publisher is built before the engine, which needs it as its sink, so the callback captures
  // this pointer by reference and drops requests while it is null.
  Engine *engine = nullptr;
  const Output output = args.once ? Output::Stdout : config.output;
  if (output == Output::File) {
    file = std::fopen(config.output_file.c_str(), "a");
    if (!file) {
      say("cannot append to " + config.output_file + ": " + std::strerror(errno));
      return 1;
    }
    sink = std::make_unique<JsonLinesSink>(file);
  } else if (output == Output::Stdout) {
    sink = std::make_unique<JsonLinesSink>(stdout);
  } else {
    std::string password;
    if (!config.mqtt.password_file.empty() && !read_password(config.mqtt.password_file, password)) {
      say("cannot read the broker's password from " + config.mqtt.password_file);
      return 1;
    }
    std::string notice;
    auto queue = DiskQueue::open(config.mqtt.queue_file, config.mqtt.queue_max_bytes, notice);
    if (!notice.empty()) say(notice);
    if (!queue) return 1;
    std::vector<std::string> names;
    for (const Device *d : devices) names.push_back(d->name);
    mqtt = std::make_unique<MqttPublisher>(config.mqtt, password, topics, names, std::move(queue),
                                           [&engine](SetRequest r) {
                                             if (engine) engine->submit(std::move(r));
                                           },
                                           config.health_period_ms);
  }
  Sink &out = mqtt ? static_cast<Sink &>(*mqtt) : *sink;
  Engine loop(config, devices, bus, out, topics, config.health_period_ms);
  engine = &loop;

  std::unique_ptr<MetricsServer> metrics;
  if (args.metrics) {
    std::string error;
    metrics = MetricsServer::start(
        args.metrics_host, args.metrics_port,
        [&loop, &mqtt] {
          return prometheus_text(loop.stats(), mqtt ? std::optional<PublisherStats>(mqtt->stats()) : std::nullopt);
        },
        error);
    if (!metrics) {
      say(error);
      return 1;
    }
    say("metrics at http://" + (args.metrics_host.find(':') != std::string::npos ? "[" + args.metrics_host + "]" : args.metrics_host) +
        ":" + std::to_string(metrics->port()) + "/metrics");
  }
  // Started only now that the engine pointer is set, so a set request that arrives at once has
  // somewhere to go.
  if (mqtt) mqtt->start();
  say("polling " + std::to_string(devices.size()) + " device" + (devices.size() == 1 ? "" : "s") + " as " +
      topics.gateway_id);
  const bool all_read = loop.run(stop, args.once);
  // The server's callback reads loop and mqtt, so the server ends before the publisher is stopped;
  // the engine pointer is cleared after that, since the publisher's callback uses it.
  metrics.reset();
  if (mqtt) mqtt->stop(std::chrono::seconds(5));
  engine = nullptr;
  if (file) std::fclose(file);
  return args.once && !all_read ? 1 : 0;
}

}  // namespace qvx::gw
