// The upgrade of "/ws": refusals in their exact form, the exact 101, and what a refused
// or broken handshake leaves behind (a log line, nothing counted).
#include <gtest/gtest.h>

#include "support/game_server.h"
#include "support/http_server_fixture.h"

namespace {

// Spells out the whole response as the client must receive it, header order included, because the
// caller compares raw bytes. The body is the reason plus a newline, and Content-Length is computed
// from it: "Bad Request" gives 12.
std::string refusal(int status, std::string_view reason) {
  const std::string body = std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nSec-Websocket-Version: 13\r\n"
         "X-Content-Type-Options: nosniff\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct RefusalCase {
  const char* name;
  std::string request;
  int status;
  std::string_view reason;
  std::string logged;
  // Picks the counter that must read exactly 1 afterwards. As all cases share one server, two
  // cases with the same value would break that check.
  HandshakeRefusal counted;
};

TEST(WebSocketHandshake, RefusalsInTheirOrderAndForm) {
  GameServer server(gameConfig());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  // Holds neither Sec-WebSocket-Version nor the closing blank line, so each case that builds on it
  // adds both. The key's 24 characters with two padding signs stand for 16 bytes, the length the
  // handshake asks for.
  const std::string good = host +
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // The first two requests lack several fields at once, so they pin which check speaks first: the
  // plain GET also has no Upgrade, version or key, yet the Connection field is named. The other
  // four each break a single rule; the short key's 8 characters with one padding sign give just 5
  // bytes.
  const RefusalCase cases[] = {
      {"plain GET", "GET /ws HTTP/1.1\r\n" + host + "\r\n", 400, "Bad Request",
       "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header",
       HandshakeRefusal::ConnectionField},
      {"no Upgrade", "GET /ws HTTP/1.1\r\n" + host + "Connection: keep-alive, Upgrade\r\n\r\n", 400,
       "Bad Request",
       "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header",
       HandshakeRefusal::UpgradeField},
      {"POST", "POST /ws HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
       405, "Method Not Allowed",
       "websocket: the client is not using the websocket protocol: request method is not GET",
       HandshakeRefusal::Method},
      {"version 12", "GET /ws HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 12\r\n\r\n", 400,
       "Bad Request", "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header",
       HandshakeRefusal::Version},
      {"foreign origin", "GET /ws HTTP/1.1\r\n" + good + "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n",
       403, "Forbidden", "websocket: origin not allowed",
       HandshakeRefusal::Origin},
      {"short key", "GET /ws HTTP/1.1\r\n" + host +
                        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: c2hvcnQ=\r\n\r\n",
       400, "Bad Request",
       "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in length",
       HandshakeRefusal::Key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrCapture log;
    auto client = WsClient::connectRaw(server.port());
    ASSERT_TRUE(client);
    client->sendRaw(c.request);
    const auto response = client->readResponse();
    EXPECT_EQ(response.raw, refusal(c.status, c.reason));
    // The log line may come after the response has reached the client, hence the wait. The two
    // checks after it don't wait: they rely on the line having been written.
    EXPECT_TRUE(eventually([&] { return log.text().find("WS upgrade error: " + c.logged) != std::string::npos; }))
        << log.text();
    EXPECT_EQ(log.text().find("client connected"), std::string::npos);
    EXPECT_EQ(server.app().events.handshakeRefusals[static_cast<std::size_t>(c.counted)].value(), 1u);
  }
  // The loop saw each expected counter at 1; a total equal to the number of cases then rules out a
  // stray count under another reason.
  std::uint64_t refusals = 0;
  for (const Tally& count : server.app().events.handshakeRefusals) refusals += count.value();
  EXPECT_EQ(refusals, std::size(cases)) << "each refusal is counted under its own reason alone";
  EXPECT_TRUE(server.app().withState([](ServerState& s) { return s.connectedIDs().empty(); }));
}

TEST(WebSocketHandshake, SuccessWritesExactly101AndTheBoard) {
  GameServer server(gameConfig());
  auto client = WsClient::connectRaw(server.port());
  ASSERT_TRUE(client);
  // The origin names the server's own host and port. A subprotocol and an extension are offered
  // too, and the exact 101 below shows that neither is taken up.
  const auto response = client->handshake("/ws", {"Origin: http://127.0.0.1:" + std::to_string(server.port()),
                                                   "Sec-WebSocket-Protocol: chat",
                                                   "Sec-WebSocket-Extensions: permessage-deflate"});
  EXPECT_EQ(response.raw, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + wstest::webSocketAccept(client->key()) + "\r\n\r\n");
  EXPECT_EQ(nextMessage(*client),
            R"({"already_joined":false,"chunks":[{"id":1,"status":"orange","timer":0},{"id":2,"status":"gray","timer":0},{"id":3,"status":"gray","timer":0},{"id":4,"status":"gray","timer":0}]})");
  EXPECT_EQ(nextMessage(*client),
            R"({"chunks":[{"id":1,"status":"orange","timer":0},{"id":2,"status":"gray","timer":0},{"id":3,"status":"gray","timer":0},{"id":4,"status":"gray","timer":0}]})");
}

TEST(WebSocketHandshake, BytesBehindTheRequestCloseWithoutResponse) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto client = WsClient::connectRaw(server.port());
  ASSERT_TRUE(client);
  // The length is given because the frame bytes include zeros, at which a plain C string would
  // end: 150 bytes of request plus 6 of frame. A change to the text must change 156 too.
  client->sendRaw(std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                              "\x81\x80\x00\x00\x00\x00", 156));
  EXPECT_TRUE(client->closedByPeer(std::chrono::milliseconds(2000)));
  EXPECT_TRUE(eventually([&] {
    return log.text().find("WS upgrade error: websocket: client sent data before handshake is complete") !=
           std::string::npos;
  }));
  EXPECT_EQ(registeredCount(server.app()), 0u);
  const auto earlyData = static_cast<std::size_t>(HandshakeRefusal::EarlyData);
  EXPECT_EQ(server.app().events.handshakeRefusals[earlyData].value(), 1u);
}

TEST(WebSocketHandshake, RefusalKeepsTheConnectionForTheNextRequest) {
  GameServer server(gameConfig());
  auto client = WsClient::connectRaw(server.port());
  ASSERT_TRUE(client);
  client->sendRaw("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client->readResponse().status, 400);
  // Runs on the same client, so a 101 here shows that the link outlived the 400. The first
  // response has to be read in full before this, or its remains would be taken for the start of
  // the second.
  const auto second = client->handshake();
  EXPECT_EQ(second.status, 101);
}

}  // namespace
