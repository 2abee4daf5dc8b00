#pragma once
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <string>
#include <vector>

class App;
class HttpServer;

// The server's metrics. Nothing is counted for them on the way: at each scrape they are
// read from the counters the server keeps anyway (relaxed atomics, added to once per
// event or once per broadcast) and from the game state, in one short hold of its lock.
class ServerMetrics : public prometheus::Collectable {
 public:
  ServerMetrics(App& app, const HttpServer& http);

  std::vector<prometheus::MetricFamily> Collect() const override;

  // Every metric in the Prometheus text format, version 0.0.4.
  std::string exposition() const;

 private:
  void collectGame(std::vector<prometheus::MetricFamily>& out) const;
  void collectSending(std::vector<prometheus::MetricFamily>& out) const;
  void collectHttp(std::vector<prometheus::MetricFamily>& out) const;

  App& app_;
  const HttpServer& http_;
  // What never changes: the build.
  prometheus::Registry fixed_;
};
