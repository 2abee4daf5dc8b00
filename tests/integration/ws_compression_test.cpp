// permessage-deflate against the whole server: who agrees it, the broadcast compressed
// once and shared by those who agreed while the others get the plain frame, and
// compressed client messages with their bound.
#include <gtest/gtest.h>
#include <zlib.h>

#include "connections/messages.h"
#include "support/game_server.h"
#include "websocket/deflate_offer.h"

namespace {

const std::string OFFER = "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits";

Config compressingConfig() {
  Config c = gameConfig();
  c.wsCompression = true;
  return c;
}

// Inflated the way a client's zlib does it, independently of the server's own code.
std::string inflateRaw(const std::string& payload) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  const std::string input = payload + std::string("\x00\x00\xff\xff", 4);
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_SYNC_FLUSH);
  EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END) << rc;
  out.erase(out.size() - s.avail_out);
  inflateEnd(&s);
  return out;
}

// Compressed the way a client's zlib does it, its flush tail removed.
std::string deflateRaw(const std::string& payload) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, payload.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  s.avail_in = static_cast<uInt>(payload.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_SYNC_FLUSH), Z_OK);
  out.erase(out.size() - s.avail_out - 4);
  deflateEnd(&s);
  return out;
}

// Player n, its handshake carrying the extension lines given; checks the answer's
// extension field.
std::unique_ptr<WsClient> connect(GameServer& server, int n, std::vector<std::string> lines,
                                  std::optional<std::string> agreed) {
  auto client = WsClient::connectRaw(server.port(), ipv4Loopback(n));
  const auto response = client->handshake("/ws", std::move(lines));
  EXPECT_EQ(response.status, 101);
  EXPECT_EQ(response.header("Sec-WebSocket-Extensions"), agreed);
  return client;
}

// The next data frame, whole (boards are one frame), inflated when RSV1 is set.
struct Received {
  bool compressed;
  std::string wire;  // the payload as it came
  std::string message;
};
Received nextData(WsClient& client) {
  auto frame = client.readFrame();
  if (!frame) {
    ADD_FAILURE() << "no frame";
    return {};
  }
  EXPECT_TRUE(frame->fin);
  EXPECT_EQ(frame->opcode, Frame::Text);
  return {frame->rsv1, frame->payload, frame->rsv1 ? inflateRaw(frame->payload) : frame->payload};
}

std::uint16_t closeCode(WsClient& client) {
  std::optional<Frame> f;
  while ((f = client.readFrame()) && f->opcode != Frame::Close) {
  }
  if (!f || f->payload.size() < 2) return 0;
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(f->payload[0]) << 8) | static_cast<std::uint8_t>(f->payload[1]));
}

TEST(WebSocketCompression, OneCompressedBroadcastForThoseWhoAgreedThePlainFrameForOthers) {
  GameServer server(compressingConfig(), std::filesystem::temp_directory_path(), {}, 2);
  const std::string agreed(DEFLATE_AGREEMENT);
  auto a = connect(server, 0, {OFFER}, agreed);
  auto plain = connect(server, 1, {}, std::nullopt);
  auto refused = connect(server, 2, {"Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits=10"},
                         std::nullopt);
  auto b = connect(server, 3, {"Sec-WebSocket-Extensions: x-other, PERMESSAGE-DEFLATE"}, agreed);
  // Each reads up to the board of the last arrival.
  for (WsClient* c : {a.get(), plain.get(), refused.get(), b.get()}) {
    std::string last;
    while (last != currentBoard(server.app())) last = nextData(*c).message;
  }

  const std::uint64_t compressedBefore = server.app().sends.messagesCompressed.value();
  auto newcomer = connect(server, 4, {}, std::nullopt);  // plain: its arrival board is the broadcast alone
  const Received first = nextData(*newcomer);
  EXPECT_FALSE(first.compressed);
  const std::string expected = currentBoard(server.app());
  const Received atA = nextData(*a), atB = nextData(*b), atPlain = nextData(*plain), atRefused = nextData(*refused);
  EXPECT_TRUE(atA.compressed && atB.compressed);
  EXPECT_EQ(atA.message, expected);
  EXPECT_EQ(atA.wire, atB.wire) << "one compressed frame for both";
  EXPECT_LT(atA.wire.size(), expected.size());
  for (const Received* r : {&atPlain, &atRefused}) {
    EXPECT_FALSE(r->compressed);
    EXPECT_EQ(r->wire, expected);
  }
  EXPECT_EQ(server.app().sends.messagesCompressed.value(), compressedBefore + 1);
}

TEST(WebSocketCompression, InitialBoardAndRepliesForAnAgreedClient) {
  GameServer server(compressingConfig());
  auto a = connect(server, 0, {OFFER}, std::string(DEFLATE_AGREEMENT));
  const Received initial = nextData(*a);
  EXPECT_TRUE(initial.compressed);
  EXPECT_EQ(initial.message.substr(0, 25), R"({"already_joined":false,")");
  EXPECT_EQ(nextData(*a).message, currentBoard(server.app()));

  // A compressed join is read like a plain one; the short acknowledgement goes out plain.
  Frame join{true, Frame::Text, deflateRaw(R"({"action":"join"})")};
  join.rsv1 = true;
  a->sendFrame(join);
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const Received r = nextData(*a);
    seen.push_back(r.message);
    if (!r.compressed && r.message == "{\"already_joined\":true}\n") break;
  }
  EXPECT_EQ(seen.back(), "{\"already_joined\":true}\n");
}

TEST(WebSocketCompression, ClientMessagesThatBreakTheExtensionClose) {
  GameServer server(compressingConfig());
  struct Case {
    const char* name;
    bool offer;
    Frame frame;
    std::uint16_t code;
  };
  // A bomb: about a kilobyte on the wire, a mebibyte inflated.
  const std::string bomb = deflateRaw(std::string(1 << 20, '\0'));
  ASSERT_LT(bomb.size(), 2048u);
  const Case cases[] = {
      {"inflates past 64 KiB", true, Frame{true, Frame::Text, bomb, true}, 1009},
      {"just over the limit", true, Frame{true, Frame::Text, deflateRaw(std::string(65537, 'x')), true}, 1009},
      {"corrupt data", true, Frame{true, Frame::Text, std::string("\xff\xff\xff\xff", 4), true}, 1002},
      {"RSV1 without agreement", false, Frame{true, Frame::Text, deflateRaw("{}"), true}, 1002},
      {"RSV1 on a ping", true, Frame{true, Frame::Ping, "", true}, 1002},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connect(server, n++, c.offer ? std::vector{OFFER} : std::vector<std::string>{},
                          c.offer ? std::optional(std::string(DEFLATE_AGREEMENT)) : std::nullopt);
    client->sendFrame(c.frame);
    EXPECT_EQ(closeCode(*client), c.code);
  }
  // Exactly the limit inflated is a message like any other: a join, padded.
  auto client = connect(server, n, {OFFER}, std::string(DEFLATE_AGREEMENT));
  std::string padded = R"({"action":"join"})";
  padded.resize(65536, ' ');
  client->sendFrame(Frame{true, Frame::Text, deflateRaw(padded), true});
  std::string last;
  for (int i = 0; i < 20 && last != "{\"already_joined\":true}\n"; ++i) last = nextData(*client).message;
  EXPECT_EQ(last, "{\"already_joined\":true}\n");
}

TEST(WebSocketCompression, OffTheOfferIsIgnoredAndRsv1Refused) {
  GameServer server(gameConfig());
  auto client = connect(server, 0, {OFFER}, std::nullopt);
  EXPECT_FALSE(nextData(*client).compressed);
  EXPECT_FALSE(nextData(*client).compressed);
  client->sendFrame(Frame{true, Frame::Text, deflateRaw(R"({"action":"join"})"), true});
  EXPECT_EQ(closeCode(*client), 1002);
}

}  // namespace
