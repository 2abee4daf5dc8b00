// The metrics listener in front of a whole server in this process: what it answers, and
// counts that follow what the players did.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <string>
#include <thread>

#include "connections/messages.h"
#include "connections/ticks.h"
#include "metrics/metrics_listener.h"
#include "metrics/server_metrics.h"
#include "support/game_server.h"
#include "support/http_client.h"

namespace {

namespace asio = boost::asio;

// A game server and its metrics listener on 127.0.0.1, each on a port of the system's
// choosing.
class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    ASSERT_FALSE(listener_.open({asio::ip::make_address("127.0.0.1"), 0}, failure)) << failure;
    listener_.start();
    loop_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    listener_.stop();
    work_.reset();
    io_.stop();
    loop_.join();
  }

  std::string scrape() {
    RawClient client(listener_.port());
    const HttpResponse response = client.roundTrip(httpRequest("GET", "/metrics"));
    EXPECT_EQ(response.status, 200);
    return response.body;
  }

  // The value of one sample ("name" or "name{label=\"value\"}") in a fresh scrape; -1 when
  // the exposition lacks it.
  double sample(const std::string& series) {
    const std::string text = scrape();
    const std::string start = series + " ";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(start)) return std::strtod(line.c_str() + start.size(), nullptr);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    ADD_FAILURE() << "no sample " << series << " in\n" << text;
    return -1;
  }

  // Whether a sample comes to `value` soon: a response is counted once it is written,
  // which may be a moment after the client has read it.
  bool reaches(const std::string& series, double value) {
    return eventually([&] { return sample(series) == value; });
  }

  GameServer server_{gameConfig(3)};
  ServerMetrics metrics_{server_.app(), server_.http()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  MetricsListener listener_{io_, [this] { return metrics_.exposition(); }};
  std::thread loop_;
};

TEST_F(MetricsTest, AnswersGetMetricsAndNothingElse) {
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {httpRequest("GET", "/metrics"), 200},
      {httpRequest("GET", "/metrics?name[]=puzzle_players"), 200},
      {httpRequest("GET", "/"), 404},
      {httpRequest("GET", "/metrics/"), 404},
      {httpRequest("GET", "/metricsx"), 404},
      {httpRequest("GET", "/ws"), 404},
      {httpRequest("HEAD", "/metrics"), 404},
      {httpRequest("POST", "/metrics", "Content-Length: 0\r\n"), 404},
  };
  // One connection carries every request, as a scraper's kept-alive connection does.
  RawClient client(listener_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const HttpResponse response = client.roundTrip(c.request);
    ASSERT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
      EXPECT_NE(response.body.find("# TYPE puzzle_joins_total counter\n"), std::string::npos) << response.body;
      EXPECT_NE(response.body.find("\npuzzle_build_info{version=\""), std::string::npos) << response.body;
    } else {
      EXPECT_EQ(response.body, "404 page not found\n");
    }
  }
  EXPECT_FALSE(client.closedWithin(std::chrono::milliseconds(100)));
  client.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.read().status, 200);
  EXPECT_TRUE(client.closedWithin(std::chrono::milliseconds(2000)));
}

// Reads messages until one equals `line` (a line-form reply: the JSON and a line feed).
void awaitReply(WsClient& client, std::string_view json) { readUntil(client, std::string(json) + "\n"); }

// Every outcome of a join (each a different number of times, so that no two can be
// mistaken for each other), the unlock, the holds running out, and the players and chunks
// as they stand: a board of three chunks.
TEST_F(MetricsTest, CountsFollowThePlayers) {
  App& app = server_.app();
  auto p0 = server_.player(0);
  p0->sendText(R"({"action":"join"})");
  awaitReply(*p0, JOIN_ACK_JSON);
  for (int i = 0; i < 2; ++i) {
    p0->sendText(R"({"action":"join"})");
    awaitReply(*p0, ALREADY_JOINED_JSON);
  }
  // Gone and back: its chunk stays green, its join is forgotten, and the only chunk it
  // could take is that green one.
  p0.reset();
  ASSERT_TRUE(eventually([&] { return registeredCount(app) == 0; }));
  p0 = server_.player(0);
  p0->sendText(R"({"action":"join"})");
  ASSERT_TRUE(reaches(R"(puzzle_joins_total{outcome="nothing_orange"})", 1)) << "no answer comes";
  auto p1 = server_.player(1);
  p1->sendText(R"({"action":"join"})");
  awaitReply(*p1, JOIN_ACK_JSON);
  auto p2 = server_.player(2);
  p2->sendText(R"({"action":"join"})");
  awaitReply(*p2, JOIN_ACK_JSON);  // the third green chunk: unlocked
  for (int i = 0; i < 4; ++i) {
    p0->sendText(R"({"action":"join"})");
    awaitReply(*p0, FULL_JSON);
  }

  EXPECT_EQ(sample(R"(puzzle_joins_total{outcome="joined"})"), 3);
  EXPECT_EQ(sample(R"(puzzle_joins_total{outcome="already_joined"})"), 2);
  EXPECT_EQ(sample(R"(puzzle_joins_total{outcome="full"})"), 4);
  EXPECT_EQ(sample(R"(puzzle_joins_total{outcome="nothing_orange"})"), 1);
  EXPECT_EQ(sample("puzzle_unlocks_total"), 1);
  EXPECT_EQ(sample("puzzle_players"), 3);
  EXPECT_EQ(sample("puzzle_players_joined"), 2);
  EXPECT_EQ(sample(R"(puzzle_chunks{status="green"})"), 3);
  EXPECT_EQ(sample(R"(puzzle_connections_open{protocol="websocket"})"), 3);
  EXPECT_TRUE(reaches(R"(puzzle_http_responses_total{status_class="1xx"})", 4)) << "four handshakes";

  for (int tick = 0; tick < JOIN_TICKS; ++tick) handleTick(app);
  EXPECT_EQ(sample(R"(puzzle_chunks{status="green"})"), 0);
  EXPECT_EQ(sample(R"(puzzle_chunks{status="orange"})"), 3);
  EXPECT_EQ(sample("puzzle_players_joined"), 0);
  // The holders that are still here were told; the one that left and came back was not.
  EXPECT_EQ(sample("puzzle_rejoin_notices_total"), 2);
  awaitReply(*p1, CAN_REJOIN_JSON);
  awaitReply(*p2, CAN_REJOIN_JSON);
}

TEST_F(MetricsTest, HttpResponsesByStatusClass) {
  RawClient client(server_.port());
  EXPECT_EQ(client.roundTrip(httpRequest("GET", "/no-such-file")).status, 404);
  EXPECT_EQ(client.roundTrip(httpRequest("GET", "/ws")).status, 400) << "a refused upgrade";
  EXPECT_EQ(client.roundTrip(httpRequest("GET", "//x")).status, 301);
  EXPECT_TRUE(reaches(R"(puzzle_http_responses_total{status_class="3xx"})", 1));
  EXPECT_TRUE(reaches(R"(puzzle_http_responses_total{status_class="4xx"})", 2));
  EXPECT_EQ(sample(R"(puzzle_http_responses_total{status_class="2xx"})"), 0);
  EXPECT_EQ(sample(R"(puzzle_handshake_refusals_total{reason="connection_field"})"), 1);
}

}  // namespace
