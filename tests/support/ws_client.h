#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

#include "support/raw_socket.h"

// One WebSocket frame. `header` holds the header bytes exactly as they arrived (length
// encoding and mask bit included) and stays empty for frames a test builds to send.
struct Frame {
  static constexpr std::uint8_t Continuation = 0x0;
  static constexpr std::uint8_t Text = 0x1;
  static constexpr std::uint8_t Binary = 0x2;
  static constexpr std::uint8_t Close = 0x8;
  static constexpr std::uint8_t Ping = 0x9;
  static constexpr std::uint8_t Pong = 0xA;

  bool fin;
  std::uint8_t opcode;
  std::string payload;
  bool rsv1 = false, rsv2 = false, rsv3 = false;
  std::string header = {};

  bool masked() const { return header.size() > 1 && (header[1] & 0x80) != 0; }
};

// The wire helpers live in a namespace of their own so that they can never collide with
// the server's codec, which the test binaries link as well.
namespace wstest {
// The frame's bytes, with the shortest length encoding; masked with `maskKey` (its bytes in
// network order) when given.
std::string encodeFrame(const Frame& frame, std::optional<std::uint32_t> maskKey = std::nullopt);
// Decodes the first frame of `bytes`, unmasking a masked payload. Nullopt while the frame
// is incomplete; otherwise `consumed` is the frame's size on the wire.
std::optional<Frame> decodeFrame(std::string_view bytes, std::size_t& consumed);
std::string base64(std::string_view bytes);
// The Sec-WebSocket-Accept value that answers `key`.
std::string webSocketAccept(std::string_view key);
}  // namespace wstest

// Distinct loopback source addresses for up to 64,000 clients: 0 -> 127.0.0.2,
// 249 -> 127.0.0.251, 250 -> 127.0.1.2. Linux routes all of 127/8 to the loopback device.
std::string ipv4Loopback(int n);
// Raises the soft limit of open descriptors to the hard limit and returns the soft limit
// now in force: a test with thousands of connections needs more than the usual 1024.
rlim_t raiseFileLimit();

// A WebSocket client over a blocking socket, for driving the server byte by byte. Bytes
// are kept in one buffer across calls, so a frame may arrive split over many reads or
// many frames in one. Every read waits at most the timeout, then gives up.
class WsClient {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{3000};

  struct Response {
    int status = 0;    // 0 when no complete response head arrived in time
    std::string raw;   // the bytes as received: head, and body when Content-Length is given
    std::string body;
    // The first value of a header field, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  // Connects to 127.0.0.1 (or `host`, a numeric IPv4 or IPv6 address), from `sourceAddress`
  // when given. Null when the connection fails.
  static std::unique_ptr<WsClient> connectRaw(unsigned short port, std::string sourceAddress = "",
                                              std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  static std::unique_ptr<WsClient> connectRaw(const std::string& host, unsigned short port,
                                              std::string sourceAddress = "",
                                              std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  // connectRaw and a well-formed handshake whose 101 answer carries the right accept value.
  // On any failure the test fails (ADD_FAILURE) and the result is null.
  static std::unique_ptr<WsClient> open(unsigned short port, std::string sourceAddress = "");
  static std::unique_ptr<WsClient> open(const std::string& host, unsigned short port,
                                        std::string sourceAddress = "");

  // Sends "GET <path> HTTP/1.1", the default upgrade fields (Host, Upgrade, Connection, a
  // fresh Sec-WebSocket-Key, Sec-WebSocket-Version) unless `sendDefaultHeaders` is false,
  // then every extra line, then reads the response.
  Response handshake(std::string path = "/ws", std::vector<std::string> extraHeaderLines = {},
                     bool sendDefaultHeaders = true);
  // Reads one HTTP response; bytes after it stay buffered for the frames that follow.
  // Without Content-Length no body is read.
  Response readResponse();
  // The Sec-WebSocket-Key of the last default handshake.
  const std::string& key() const { return key_; }

  // The send functions return false when the peer is gone or stopped reading; a test that
  // writes into a closing connection may ignore that.
  bool sendRaw(std::string_view bytes);
  bool sendFrame(const Frame& frame, bool mask = true);  // masked with a fresh random key
  bool sendText(std::string_view text);                  // one masked text frame, FIN set

  // The next frame exactly as it arrives; nullopt on timeout or end of stream.
  std::optional<Frame> readFrame();
  // The next data message, its continuation frames joined. Nullopt on timeout, end of
  // stream, a broken fragmentation (a test failure) or a control frame, which is then kept
  // in lastControl(); a message interrupted by a control frame continues with the next call.
  std::optional<std::string> readMessage();
  const std::optional<Frame>& lastControl() const { return lastControl_; }

  // True when neither a byte nor the end of the stream arrives within `wait`.
  bool expectNoFrame(std::chrono::milliseconds wait);
  // True when the peer ends the stream (or resets it) within `wait`. Bytes that arrive
  // before the end stay buffered for readFrame().
  bool closedByPeer(std::chrono::milliseconds wait);

  void setTimeout(std::chrono::milliseconds timeout);
  void shutdownWrite();
  int fd() const { return socket_.fd(); }
  std::string localAddress() const { return socket_.localAddress(); }

 private:
  WsClient(RawSocket socket, std::string hostHeader, std::chrono::milliseconds timeout);
  static std::unique_ptr<WsClient> connectWith(const std::string& host, unsigned short port,
                                               const std::string& sourceAddress,
                                               std::chrono::milliseconds timeout, std::error_code& ec);

  // Reads once into the buffer; false on timeout or end of stream.
  bool fill(RawSocket::Clock::time_point deadline);

  RawSocket socket_;
  std::string hostHeader_;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
  bool ended_ = false;
  std::string key_;
  std::optional<std::string> partial_;  // a data message whose final frame is still due
  std::optional<Frame> lastControl_;
};
