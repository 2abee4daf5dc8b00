/*
 * Turns the server's counters and game state into Prometheus metric families at the moment of a
 * scrape. exposition() serializes what Collect() returns, and Collect() starts from the fixed
 * build family and lets three methods append to the same vector. Counters are read one after
 * another while the server runs, so figures may be moments apart; the player and chunk figures
 * alone belong together, as they come from one visit to the state. family() and single() build
 * labelled and unlabelled families from plain numbers.
 */
#include "metrics/server_metrics.h"

#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "build_version.h"
#include "http/server.h"

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

namespace {

// One sample of a family: its label's value (none for a family without a label) and its value.
struct Sample {
  // Borrowed text: it has to live until family() has copied it into the label, as string literals
  // do.
  std::string_view labelValue;
  double value;
};

MetricFamily family(std::string name, std::string help, MetricType type, std::string_view labelName,
                    std::initializer_list<Sample> samples) {
  MetricFamily out{std::move(name), std::move(help), type, {}};
  for (const Sample& sample : samples) {
    ClientMetric metric;
    // An empty label name leaves the sample without labels, and its labelValue is then ignored.
    if (!labelName.empty()) metric.label.push_back({std::string(labelName), std::string(sample.labelValue)});
    // The serializer reads the member that matches the family's type, so a value stored in the
    // other one would be exported as 0. Types other than Counter are treated as gauges here.
    if (type == MetricType::Counter) {
      metric.counter.value = sample.value;
    } else {
      metric.gauge.value = sample.value;
    }
    out.metric.push_back(std::move(metric));
  }
  return out;
}

MetricFamily single(std::string name, std::string help, MetricType type, double value) {
  // The inner braces make one Sample with an empty label value, and the empty label name keeps it
  // from becoming a label.
  return family(std::move(name), std::move(help), type, {}, {{{}, value}});
}

// Prometheus samples are doubles, which hold whole numbers exactly up to 2^53.
double valueOf(const Tally& tally) { return static_cast<double>(tally.value()); }

// What the state lock guards, read in one hold of it.
struct StateFigures {
  std::size_t players = 0;
  std::size_t joined = 0;
  std::array<std::size_t, 3> chunks{};  // by ChunkStatus
};

StateFigures stateFigures(App& app) {
  // Only counting happens inside the callback. The families and their strings are built from the
  // returned copy, so the state is not held up by formatting.
  return app.withState([](ServerState& state) {
    StateFigures figures{state.connectedCount(), state.joinedIDs().size(), {}};
    // The status is used directly as an index and must stay within 0 to 2. Chunks with the
    // statuses 0, 0 and 2 give {2, 0, 1}.
    for (const Chunk& chunk : state.chunks()) ++figures.chunks[static_cast<std::size_t>(chunk.Status)];
    return figures;
  });
}

}  // namespace

ServerMetrics::ServerMetrics(App& app, const HttpServer& http) : app_(app), http_(http) {
  // The gauge is set once and never touched again. The version travels as a label because a
  // sample's value can only be a number.
  prometheus::BuildGauge()
      .Name("puzzle_build_info")
      .Help("The running build; always 1")
      .Register(fixed_)
      .Add({{"version", BUILD_VERSION}})
      .Set(1);
}

std::vector<MetricFamily> ServerMetrics::Collect() const {
  // The registry returns its families by value, so appending to the vector leaves fixed_ as it
  // was.
  std::vector<MetricFamily> out = fixed_.Collect();
  collectGame(out);
  collectSending(out);
  collectHttp(out);
  return out;
}

// Nothing is cached: each call collects anew.
std::string ServerMetrics::exposition() const { return prometheus::TextSerializer().Serialize(Collect()); }

void ServerMetrics::collectGame(std::vector<MetricFamily>& out) const {
  const StateFigures state = stateFigures(app_);
  const EventCounters& events = app_.events;
  out.push_back(single("puzzle_players", "Distinct client IDs connected", MetricType::Gauge,
                       static_cast<double>(state.players)));
  out.push_back(single("puzzle_players_joined", "Client IDs holding a chunk", MetricType::Gauge,
                       static_cast<double>(state.joined)));
  // The positions follow the numeric values of ChunkStatus. Reordering that enum would put counts
  // under the wrong colour, and a fourth status would need a larger array as well as a line here.
  out.push_back(family("puzzle_chunks", "Chunks of the board by status", MetricType::Gauge, "status",
                       {{"gray", static_cast<double>(state.chunks[0])},
                        {"orange", static_cast<double>(state.chunks[1])},
                        {"green", static_cast<double>(state.chunks[2])}}));
  using Kind = ServerState::JoinOutcome::Kind;
  // Looks a counter up by the numeric value of its outcome. The label texts below are written out
  // by hand, so an outcome that is not listed there is not exported.
  const auto joins = [&](Kind kind) { return valueOf(events.joins[static_cast<std::size_t>(kind)]); };
  out.push_back(family("puzzle_joins_total", "Join requests by outcome", MetricType::Counter, "outcome",
                       {{"joined", joins(Kind::Joined)},
                        {"already_joined", joins(Kind::AlreadyJoined)},
                        {"full", joins(Kind::Full)},
                        {"nothing_orange", joins(Kind::NoOrange)}}));
  out.push_back(single("puzzle_unlocks_total", "Joins that found enough chunks held and handed out the cipher",
                       MetricType::Counter, valueOf(events.unlocks)));
  out.push_back(single("puzzle_rejoin_notices_total", "Connections told that their hold ran out",
                       MetricType::Counter, valueOf(events.rejoinNotices)));
  // Built by hand rather than with family(), whose initializer list needs a number of samples
  // fixed in the source; here it follows HANDSHAKE_REFUSALS.
  MetricFamily refusals{"puzzle_handshake_refusals_total", "WebSocket upgrade requests refused, by reason",
                        MetricType::Counter, {}};
  for (std::size_t i = 0; i < HANDSHAKE_REFUSALS; ++i) {
    ClientMetric metric;
    // Index i serves both as the enum value that gives the name and as the counter's position, so
    // the two must keep the same order. Reasons that have not occurred are exported as 0, which
    // gives each series a starting point for rate().
    metric.label.push_back({"reason", std::string(refusalName(static_cast<HandshakeRefusal>(i)))});
    metric.counter.value = valueOf(events.handshakeRefusals[i]);
    refusals.metric.push_back(std::move(metric));
  }
  out.push_back(std::move(refusals));
}

void ServerMetrics::collectSending(std::vector<MetricFamily>& out) const {
  const SendCounters& sends = app_.sends;
  // The two samples have different sources: the HTTP server's own count and the size of the client
  // registry.
  out.push_back(family("puzzle_connections_open", "Open connections: HTTP exchanges, WebSocket game connections",
                       MetricType::Gauge, "protocol",
                       {{"http", static_cast<double>(http_.openConnections())},
                        {"websocket", static_cast<double>(app_.clients.size())}}));
  out.push_back(family("puzzle_sent_messages_total", "WebSocket data messages handed to connections, by kind",
                       MetricType::Counter, "kind",
                       {{"board", valueOf(sends.boardMessages)}, {"other", valueOf(sends.otherMessages)}}));
  // Uses the same label values as the message family above, so bytes divided by messages gives the
  // mean framed size for each kind.
  out.push_back(family("puzzle_sent_bytes_total", "Bytes of those messages as framed, by kind", MetricType::Counter,
                       "kind", {{"board", valueOf(sends.boardBytes)}, {"other", valueOf(sends.otherBytes)}}));
  out.push_back(single("puzzle_boards_collapsed_total",
                       "Boards replaced in a slow reader's queue by a newer board before they left",
                       MetricType::Counter, valueOf(sends.boardsReplaced)));
  // This counter lives in app_.events, not in SendCounters, because it counts changes that waited
  // and not messages that were sent.
  out.push_back(single("puzzle_boards_held_back_total",
                       "Board changes that waited for the broadcast of a later one, the last costing too much to follow at once",
                       MetricType::Counter, valueOf(app_.events.boardsHeldBack)));
  out.push_back(family("puzzle_connections_cut_total", "WebSocket connections cut for not reading, by rule",
                       MetricType::Counter, "rule",
                       {{"stall", valueOf(sends.cutStalled)}, {"queue_bound", valueOf(sends.cutQueueBound)}}));
}

void ServerMetrics::collectHttp(std::vector<MetricFamily>& out) const {
  const HttpCounters& http = http_.counters();
  // The index is the first digit of the status minus one, so a 404 is counted in responses[3] and
  // exported as "4xx".
  out.push_back(family("puzzle_http_responses_total", "HTTP responses written, by status class",
                       MetricType::Counter, "status_class",
                       {{"1xx", valueOf(http.responses[0])},
                        {"2xx", valueOf(http.responses[1])},
                        {"3xx", valueOf(http.responses[2])},
                        {"4xx", valueOf(http.responses[3])},
                        {"5xx", valueOf(http.responses[4])}}));
  out.push_back(single("puzzle_accept_backoffs_total", "Accepts that failed for a passing reason and paused the listener",
                       MetricType::Counter, valueOf(http.acceptPauses)));
}
