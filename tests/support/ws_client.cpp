/*
 * Plays the client side of the HTTP upgrade and of WebSocket framing over a RawSocket, with frame
 * encoding and decoding of its own. open() connects, shakes hands and checks the accept value.
 * Received bytes collect in buffer_, from which readResponse() cuts the head and body and
 * readFrame() cuts whole frames, so frames that arrive along with the response are kept.
 * readMessage() joins those frames and holds an unfinished message in partial_ between calls. Once
 * a read reports the end of the stream, ended_ stops further reads, while buffered frames can
 * still be taken.
 */
#include "support/ws_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace {

// The fixed string that the WebSocket protocol appends to the client's key before hashing.
constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// One generator per thread, seeded on first use, so concurrent clients need no lock.
std::mt19937& randomBits() {
  thread_local std::mt19937 bits{std::random_device{}()};
  return bits;
}

// The four-iterator form of std::equal also compares lengths, so a prefix does not match. The
// lambda takes unsigned char because std::tolower() is undefined for negative values other than
// EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 101 Switching Protocols" -> 101; 0 for anything else.
int statusOf(std::string_view head) {
  const auto space = head.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 101" it is at index 8, so at least 12
  // characters are needed and the digits are at 9 to 11.
  if (!head.starts_with("HTTP/") || space == std::string_view::npos || head.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(head[i]))) return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

}  // namespace

namespace wstest {

std::string encodeFrame(const Frame& frame, std::optional<std::uint32_t> maskKey) {
  std::string out;
  // A final text frame without RSV bits starts with 0x80 | 0x1 = 0x81.
  out.push_back(static_cast<char>((frame.fin ? 0x80 : 0) | (frame.rsv1 ? 0x40 : 0) | (frame.rsv2 ? 0x20 : 0) |
                                  (frame.rsv3 ? 0x10 : 0) | (frame.opcode & 0x0F)));
  const std::uint64_t length = frame.payload.size();
  const char maskBit = maskKey ? char(0x80) : char(0);
  // The second byte holds a length up to 125 itself; 126 and 127 announce a length in the next two
  // or eight bytes, high byte first. A payload of 300 bytes is written as 126, 0x01, 0x2C.
  if (length <= 125) {
    out.push_back(static_cast<char>(maskBit | static_cast<char>(length)));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
  }
  if (!maskKey) return out + frame.payload;
  // The most significant byte goes first, so the key 0x01020304 is sent as 01 02 03 04 and payload
  // byte 5 is combined with key[1], which is 02.
  const char key[4] = {static_cast<char>(*maskKey >> 24), static_cast<char>(*maskKey >> 16),
                       static_cast<char>(*maskKey >> 8), static_cast<char>(*maskKey)};
  out.append(key, 4);
  for (std::size_t i = 0; i < frame.payload.size(); ++i) {
    out.push_back(static_cast<char>(frame.payload[i] ^ key[i % 4]));
  }
  return out;
}

// Leaves `consumed` untouched when it returns nullopt, so the caller must not erase anything then.
// Bytes after the first frame are ignored.
std::optional<Frame> decodeFrame(std::string_view bytes, std::size_t& consumed) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  const bool masked = (b1 & 0x80) != 0;
  const unsigned length7 = b1 & 0x7F;
  const std::size_t lengthBytes = length7 == 127 ? 8 : length7 == 126 ? 2 : 0;
  // A masked frame with a two-byte length has a header of 2 + 2 + 4 = 8 bytes.
  const std::size_t headerSize = 2 + lengthBytes + (masked ? 4 : 0);
  if (bytes.size() < headerSize) return std::nullopt;
  // An extended length is built from zero, since 126 and 127 are only markers: the bytes 0x01 0x2C
  // give 1 * 256 + 44 = 300.
  std::uint64_t length = lengthBytes == 0 ? length7 : 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
  // Compared this way round, a 64-bit length near 2^64 cannot overflow: it only waits.
  if (bytes.size() - headerSize < length) return std::nullopt;

  Frame frame{(b0 & 0x80) != 0, static_cast<std::uint8_t>(b0 & 0x0F), std::string(bytes.substr(headerSize, length)),
              (b0 & 0x40) != 0, (b0 & 0x20) != 0, (b0 & 0x10) != 0, std::string(bytes.substr(0, headerSize))};
  if (masked) {
    // The key is the last four bytes of the header, whatever the size of the length field.
    // Applying the same XOR a second time restores the payload.
    const std::string_view key = bytes.substr(headerSize - 4, 4);
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
  }
  consumed = headerSize + length;
  return frame;
}

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock() writes a terminating NUL after the text, hence the extra byte; its return
  // value leaves the NUL out, and resize() drops it. For 16 input bytes the buffer has 25 bytes
  // and the result 24.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string webSocketAccept(std::string_view key) {
  const std::string input = std::string(key) + std::string(ACCEPT_GUID);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-1 gives 20 bytes, so the value returned has 28 characters. The raw digest is encoded, not
  // its hexadecimal form.
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace wstest

std::string ipv4Loopback(int n) {
  if (n < 0 || n >= 64000) {
    ADD_FAILURE() << "ipv4Loopback(" << n << "): only 0 to 63999 map to distinct addresses";
    return {};
  }
  return "127.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 2);
}

rlim_t raiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    // Works on a copy, so that a failing setrlimit() leaves `limit` at the value still in force.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::optional<std::string> WsClient::Response::header(std::string_view name) const {
  std::string_view head(raw);
  // Cutting at the blank line keeps text in the body from being taken for a header field. When
  // there is no blank line, find() gives npos and the whole text is searched.
  head = head.substr(0, head.find("\r\n\r\n"));
  // Starting at the first line break skips the status line. Each round steps over the two bytes of
  // a break, and the line after the last break ends with npos, which ends the loop.
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      return std::string(trimmed(line.substr(colon + 1)));
    }
    start = end;
  }
  return std::nullopt;
}

WsClient::WsClient(RawSocket socket, std::string hostHeader, std::chrono::milliseconds timeout)
    : socket_(std::move(socket)), hostHeader_(std::move(hostHeader)), timeout_(timeout) {}

std::unique_ptr<WsClient> WsClient::connectWith(const std::string& host, unsigned short port,
                                                const std::string& sourceAddress,
                                                std::chrono::milliseconds timeout, std::error_code& ec) {
  RawSocket socket = RawSocket::connectTo(host, port, sourceAddress, timeout, ec);
  if (ec) return nullptr;
  // A colon occurs only in a numeric IPv6 address, which needs brackets to set it apart from the
  // port: "::1" and 8080 become "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  std::string hostHeader = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // The constructor is private, so std::make_unique() could not call it.
  return std::unique_ptr<WsClient>(new WsClient(std::move(socket), std::move(hostHeader), timeout));
}

std::unique_ptr<WsClient> WsClient::connectRaw(unsigned short port, std::string sourceAddress,
                                               std::chrono::milliseconds timeout) {
  return connectRaw("127.0.0.1", port, std::move(sourceAddress), timeout);
}

std::unique_ptr<WsClient> WsClient::connectRaw(const std::string& host, unsigned short port,
                                               std::string sourceAddress, std::chrono::milliseconds timeout) {
  std::error_code ec;
  return connectWith(host, port, sourceAddress, timeout, ec);
}

std::unique_ptr<WsClient> WsClient::open(unsigned short port, std::string sourceAddress) {
  return open("127.0.0.1", port, std::move(sourceAddress));
}

std::unique_ptr<WsClient> WsClient::open(const std::string& host, unsigned short port, std::string sourceAddress) {
  std::error_code ec;
  auto client = connectWith(host, port, sourceAddress, DEFAULT_TIMEOUT, ec);
  if (!client) {
    ADD_FAILURE() << "connecting to " << host << " port " << port << " from \"" << sourceAddress
                  << "\" failed: " << ec.message();
    return nullptr;
  }
  const Response response = client->handshake();
  if (response.status != 101) {
    ADD_FAILURE() << "the handshake was answered with status " << response.status << ":\n" << response.raw;
    return nullptr;
  }
  const auto accept = response.header("Sec-WebSocket-Accept");
  const std::string expected = wstest::webSocketAccept(client->key_);
  // An absent header is an empty optional, which never equals a string, so it fails here too.
  if (accept != expected) {
    ADD_FAILURE() << "Sec-WebSocket-Accept is \"" << accept.value_or("(absent)") << "\", expected \"" << expected
                  << "\", in:\n" << response.raw;
    return nullptr;
  }
  return client;
}

WsClient::Response WsClient::handshake(std::string path, std::vector<std::string> extraHeaderLines,
                                       bool sendDefaultHeaders) {
  std::string request = "GET " + path + " HTTP/1.1\r\n";
  if (sendDefaultHeaders) {
    // The key is 16 random bytes in base64, 24 characters long. It is kept in key_ because open()
    // derives the expected accept value from it; without the default headers key_ keeps its
    // earlier value.
    std::string nonce(16, '\0');
    for (char& c : nonce) c = static_cast<char>(randomBits()());
    key_ = wstest::base64(nonce);
    request += "Host: " + hostHeader_ + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
               "\r\nSec-WebSocket-Version: 13\r\n";
  }
  for (const std::string& line : extraHeaderLines) request += line + "\r\n";
  request += "\r\n";
  // A server may answer and close before reading everything; its answer is still worth reading.
  sendRaw(request);
  return readResponse();
}

WsClient::Response WsClient::readResponse() {
  // One deadline covers head and body together, so a server that trickles bytes cannot extend the
  // wait.
  const auto deadline = RawSocket::Clock::now() + timeout_;
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) {
      Response incomplete{0, std::move(buffer_), {}};
      // A moved-from string has an unspecified value, so it is emptied explicitly before later
      // calls use it.
      buffer_.clear();
      return incomplete;
    }
  }
  // The status is parsed and the head copied before the erase below removes them from the buffer.
  // The + 4 keeps the blank line in raw.
  Response response{statusOf(buffer_), buffer_.substr(0, headEnd + 4), {}};
  buffer_.erase(0, headEnd + 4);
  if (const auto length = response.header("Content-Length")) {
    std::size_t wanted = 0;
    for (char c : *length) {
      // Digits up to the first other character count, so a value without a leading digit means an
      // empty body.
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      wanted = wanted * 10 + static_cast<std::size_t>(c - '0');
    }
    while (buffer_.size() < wanted && fill(deadline)) {}
    response.body = buffer_.substr(0, wanted);
    // Erases by the size of the body, not by `wanted`: after a timeout the body may be shorter
    // than announced.
    buffer_.erase(0, response.body.size());
    response.raw += response.body;
  }
  return response;
}

bool WsClient::sendRaw(std::string_view bytes) { return socket_.sendAll(bytes); }

bool WsClient::sendFrame(const Frame& frame, bool mask) {
  std::optional<std::uint32_t> key;
  if (mask) key = static_cast<std::uint32_t>(randomBits()());
  return sendRaw(wstest::encodeFrame(frame, key));
}

bool WsClient::sendText(std::string_view text) { return sendFrame(Frame{true, Frame::Text, std::string(text)}); }

std::optional<Frame> WsClient::readFrame() {
  const auto deadline = RawSocket::Clock::now() + timeout_;
  for (;;) {
    std::size_t consumed = 0;
    // Decoding comes before reading, so a frame that is already buffered is returned without
    // waiting on the socket. A partial frame stays in the buffer for the next call.
    if (auto frame = wstest::decodeFrame(buffer_, consumed)) {
      buffer_.erase(0, consumed);
      return frame;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> WsClient::readMessage() {
  for (;;) {
    std::optional<Frame> frame = readFrame();
    if (!frame) return std::nullopt;
    // A server never masks and negotiates no extension; readFrame() is there to look at such frames.
    if (frame->masked() || frame->rsv1 || frame->rsv2 || frame->rsv3) {
      ADD_FAILURE() << "a server frame with the mask bit or an RSV bit set, header bytes "
                    << testing::PrintToString(frame->header);
      return std::nullopt;
    }
    // Control opcodes start at 0x8. partial_ is left alone here, which lets the interrupted
    // message go on in a later call.
    if (frame->opcode >= Frame::Close) {
      lastControl_ = std::move(frame);
      return std::nullopt;
    }
    if (frame->opcode == Frame::Continuation) {
      if (!partial_) {
        ADD_FAILURE() << "a continuation frame with no fragmented message to continue";
        return std::nullopt;
      }
      *partial_ += frame->payload;
    } else if (frame->opcode == Frame::Text || frame->opcode == Frame::Binary) {
      if (partial_) {
        ADD_FAILURE() << "a new data frame before the final frame of the previous message";
        partial_.reset();
        return std::nullopt;
      }
      // Stored even when the frame is final, so that single and fragmented messages leave through
      // the same line below.
      partial_ = std::move(frame->payload);
    } else {
      ADD_FAILURE() << "a frame with the reserved opcode " << int(frame->opcode);
      return std::nullopt;
    }
    // Returns the joined text and empties partial_ in one step. A text frame "Hel" without FIN
    // followed by a final continuation "lo" yields "Hello"; without the reset, the next data frame
    // would count as an interruption.
    if (frame->fin) return std::exchange(partial_, std::nullopt);
  }
}

bool WsClient::expectNoFrame(std::chrono::milliseconds wait) {
  // Bytes left over from an earlier read count as arrived, even if they form only part of a frame.
  if (!buffer_.empty() || ended_) return false;
  switch (socket_.readSome(buffer_, RawSocket::Clock::now() + wait)) {
    case RawSocket::ReadResult::Timeout:
      return true;
    case RawSocket::ReadResult::Closed:
      ended_ = true;
      return false;
    case RawSocket::ReadResult::Data:
      return false;
  }
  return false;
}

bool WsClient::closedByPeer(std::chrono::milliseconds wait) {
  const auto deadline = RawSocket::Clock::now() + wait;
  while (!ended_) {
    // fill() returns false both on timeout and at the end of the stream; ended_ tells the two
    // apart. Data that arrives just keeps the loop going.
    if (!fill(deadline) && !ended_) return false;
  }
  return true;
}

void WsClient::setTimeout(std::chrono::milliseconds timeout) {
  // Reads take their deadline from timeout_, whereas sends are limited by the socket itself, so
  // both have to be set.
  timeout_ = timeout;
  socket_.setSendTimeout(timeout);
}

void WsClient::shutdownWrite() { socket_.shutdownWrite(); }

// The false result does not say why nothing came; callers that need to know look at ended_.
bool WsClient::fill(RawSocket::Clock::time_point deadline) {
  if (ended_) return false;
  switch (socket_.readSome(buffer_, deadline)) {
    case RawSocket::ReadResult::Data:
      return true;
    case RawSocket::ReadResult::Closed:
      ended_ = true;
      return false;
    case RawSocket::ReadResult::Timeout:
      return false;
  }
  return false;
}
