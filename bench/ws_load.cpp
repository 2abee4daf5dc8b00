// A load generator for the WebSocket endpoint: one thread, non-blocking sockets, epoll.
// It opens many connections to a loopback server, reads and drops everything the server
// sends (looking only at frame boundaries and the first bytes of each message), and
// reports how long the arrival storm and one join's fan-out take.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view INITIAL_PREFIX = R"({"already_joined":)";
constexpr std::string_view CHUNKS_PREFIX = R"({"chunks":)";
constexpr std::string_view GREEN = R"("status":"green")";
constexpr std::string_view JOIN_REQUEST = R"({"action":"join"})";
constexpr std::size_t MAX_RESPONSE_HEADER = 4096;

enum class Mode { Connect, Idle, Join };

struct Options {
  std::size_t connections = 1000;
  Mode mode = Mode::Connect;
  std::string target = "127.0.0.1";
  std::uint16_t port = 8080;
  bool distinctSources = false;
  std::size_t window = 200;  // handshakes in flight at once
  double holdSeconds = 30;
  double quietMs = 1000;
  // A pause between rounds of reading while the arrival storm lasts: broadcasts pile up
  // in the socket buffers and leave in fewer, larger writes and reads.
  std::chrono::microseconds pause{0};
  double timeoutSeconds = 180;
  // No new connection is opened after this long; the run goes on with those that
  // arrived. 0: no limit but the timeout.
  double arrivalLimitSeconds = 0;
};

double msSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string acceptKeyFor(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return base64(digest.data(), digest.size());
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of a header field in a raw response header, or "" when it is absent.
std::string_view headerValue(std::string_view header, std::string_view name) {
  std::size_t pos = header.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < header.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = header.find("\r\n", start);
    const std::string_view line = header.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    pos = end;
  }
  return {};
}

// Finds a pattern in a byte stream delivered in slices, matches across slice borders
// included, keeping only the pattern's length less one byte between slices.
class StreamMatcher {
 public:
  void reset() {
    carry_.clear();
    found_ = false;
  }
  bool found() const { return found_; }

  void feed(std::string_view pattern, std::string_view slice) {
    if (found_ || slice.empty()) return;
    const std::size_t keep = pattern.size() - 1;
    if (!carry_.empty()) {
      std::string joined = carry_;
      joined.append(slice.substr(0, std::min(keep, slice.size())));
      if (joined.find(pattern) != std::string::npos) found_ = true;
    }
    if (!found_ && slice.find(pattern) != std::string_view::npos) found_ = true;
    carry_.append(slice.substr(slice.size() - std::min(keep, slice.size())));
    if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
  }

 private:
  std::string carry_;
  bool found_ = false;
};

enum class Stage : std::uint8_t { Connecting, SendingRequest, ReadingResponse, Open, Closed };

// One client connection. After the handshake it keeps the header of an unfinished
// frame, the first bytes of the current message and the matcher's carry: a few dozen
// bytes, so ten thousand of them stay small.
struct Conn {
  int fd = -1;
  Stage stage = Stage::Connecting;
  std::string handshake;  // the request while it goes out, then the response coming in
  std::size_t requestSent = 0;
  std::string expectedAccept;

  std::array<std::uint8_t, 14> header{};
  std::uint8_t headerHave = 0;
  std::uint64_t payloadLeft = 0;
  bool inPayload = false;
  bool frameFin = false;
  bool frameIsData = false;
  bool frameIsClose = false;

  std::array<char, INITIAL_PREFIX.size()> prefix{};
  std::uint8_t prefixHave = 0;
  StreamMatcher green;

  bool gotInitial = false;
  bool sawGreenChunks = false;
};

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t reads = 0;
  std::uint64_t messages = 0;
  std::size_t initialStates = 0;
  std::size_t greenSeen = 0;
  std::size_t failed = 0;  // never reached the initial state
  std::size_t lost = 0;    // closed by the server or failed after the initial state
  bool initialShowedGreen = false;
  Clock::time_point lastByte{};
};

class LoadRun {
 public:
  explicit LoadRun(const Options& options) : options_(options), conns_(options.connections) {
    buffer_.resize(256 * 1024);
  }

  int run();

 private:
  void openNext();
  void fail(Conn& c, const char* what, int err);
  void closeConn(Conn& c);
  void onWritable(Conn& c);
  void onReadable(Conn& c);
  bool finishHandshake(Conn& c);
  void consumeFrames(Conn& c, std::string_view data);
  void onPayload(Conn& c, std::string_view bytes);
  void onMessageEnd(Conn& c);
  bool sendJoin(Conn& c);
  void pump(int timeoutMs);
  bool pastDeadline() const { return Clock::now() >= deadline_; }

  Options options_;
  std::vector<Conn> conns_;
  std::vector<char> buffer_;
  std::mt19937_64 rng_{std::random_device{}()};
  int epfd_ = -1;
  std::size_t nextToOpen_ = 0;
  std::size_t inFlight_ = 0;
  bool watchingGreen_ = false;
  Totals totals_;
  Clock::time_point start_{};
  Clock::time_point deadline_{};
};

void LoadRun::openNext() {
  const std::size_t index = nextToOpen_++;
  Conn& c = conns_[index];
  ++inFlight_;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    fail(c, "socket", errno);
    return;
  }
  if (options_.distinctSources) {
    // 127.0.x.y with x from 1 and y in 1..254: one source address, and so one client
    // ID, per connection.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    const auto x = static_cast<std::uint32_t>(1 + index / 254);
    const auto y = static_cast<std::uint32_t>(1 + index % 254);
    source.sin_addr.s_addr = htonl((127u << 24) | (x << 8) | y);
    if (::bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      fail(c, "bind", errno);
      return;
    }
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(options_.port);
  ::inet_pton(AF_INET, options_.target.c_str(), &server.sin_addr);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
      errno != EINPROGRESS) {
    fail(c, "connect", errno);
    return;
  }

  std::array<unsigned char, 16> nonce{};
  for (auto& b : nonce) b = static_cast<unsigned char>(rng_());
  const std::string key = base64(nonce.data(), nonce.size());
  c.expectedAccept = acceptKeyFor(key);
  c.handshake = "GET /ws HTTP/1.1\r\nHost: " + options_.target + ":" +
                std::to_string(options_.port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                "\r\nSec-WebSocket-Version: 13\r\n\r\n";

  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = index;
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, c.fd, &ev);
}

void LoadRun::fail(Conn& c, const char* what, int err) {
  if (totals_.failed + totals_.lost < 5) {
    std::fprintf(stderr, "connection %zu: %s: %s\n", static_cast<std::size_t>(&c - conns_.data()),
                 what, err ? std::strerror(err) : "protocol");
  }
  if (c.gotInitial) {
    ++totals_.lost;
  } else {
    ++totals_.failed;
    --inFlight_;
  }
  closeConn(c);
}

void LoadRun::closeConn(Conn& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.stage = Stage::Closed;
  std::string().swap(c.handshake);
}

void LoadRun::onWritable(Conn& c) {
  if (c.stage == Stage::Connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(c, "connect", err);
    c.stage = Stage::SendingRequest;
  }
  while (c.requestSent < c.handshake.size()) {
    const ssize_t n = ::send(c.fd, c.handshake.data() + c.requestSent,
                             c.handshake.size() - c.requestSent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN) return;
      return fail(c, "send", errno);
    }
    c.requestSent += static_cast<std::size_t>(n);
  }
  c.handshake.clear();
  c.stage = Stage::ReadingResponse;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = static_cast<std::uint64_t>(&c - conns_.data());
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
}

// One read per readiness report, so a busy connection cannot starve the others.
void LoadRun::onReadable(Conn& c) {
  const ssize_t n = ::recv(c.fd, buffer_.data(), buffer_.size(), 0);
  if (n == 0) return fail(c, "closed by the server", 0);
  if (n < 0) {
    if (errno == EAGAIN) return;
    return fail(c, "recv", errno);
  }
  totals_.bytes += static_cast<std::uint64_t>(n);
  ++totals_.reads;
  totals_.lastByte = Clock::now();
  std::string_view data(buffer_.data(), static_cast<std::size_t>(n));
  if (c.stage == Stage::ReadingResponse) {
    const std::size_t had = c.handshake.size();
    c.handshake.append(data);
    const std::size_t end = c.handshake.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (c.handshake.size() > MAX_RESPONSE_HEADER) fail(c, "response header too long", 0);
      return;
    }
    data.remove_prefix(end + 4 - had);
    c.handshake.resize(end + 2);
    if (!finishHandshake(c)) return;
  }
  consumeFrames(c, data);
}

bool LoadRun::finishHandshake(Conn& c) {
  const std::string_view header = c.handshake;
  if (!header.starts_with("HTTP/1.1 101 ")) {
    fail(c, "handshake refused", 0);
    return false;
  }
  if (headerValue(header, "Sec-WebSocket-Accept") != c.expectedAccept) {
    fail(c, "wrong Sec-WebSocket-Accept", 0);
    return false;
  }
  std::string().swap(c.handshake);
  std::string().swap(c.expectedAccept);
  c.stage = Stage::Open;
  return true;
}

// The bytes of the frame header: two, then the extended length the second announces.
std::size_t headerSize(const Conn& c) {
  if (c.headerHave < 2) return 2;
  const std::uint8_t len7 = c.header[1] & 0x7F;
  return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
}

// Server frames are unmasked; only the header is decoded, the payload is skipped but
// for the bytes onPayload looks at.
void LoadRun::consumeFrames(Conn& c, std::string_view data) {
  while (!data.empty() && c.stage == Stage::Open) {
    if (!c.inPayload) {
      const std::size_t need = headerSize(c);
      const std::size_t take = std::min(need - c.headerHave, data.size());
      std::memcpy(c.header.data() + c.headerHave, data.data(), take);
      c.headerHave = static_cast<std::uint8_t>(c.headerHave + take);
      data.remove_prefix(take);
      if (c.headerHave < need) continue;
      if (c.header[1] & 0x80) return fail(c, "masked server frame", 0);
      if (headerSize(c) > c.headerHave) continue;

      const std::uint8_t len7 = c.header[1] & 0x7F;
      std::uint64_t length = len7;
      if (len7 >= 126) {
        length = 0;
        for (std::size_t i = 2; i < need; ++i) length = (length << 8) | c.header[i];
      }
      const std::uint8_t opcode = c.header[0] & 0x0F;
      c.frameFin = (c.header[0] & 0x80) != 0;
      c.frameIsData = opcode <= 0x2;
      c.frameIsClose = opcode == 0x8;
      if (opcode == 0x1 || opcode == 0x2) {
        c.prefixHave = 0;
        c.green.reset();
      }
      c.headerHave = 0;
      c.payloadLeft = length;
      c.inPayload = true;
    }
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.payloadLeft, data.size()));
    if (c.frameIsData) onPayload(c, data.substr(0, take));
    data.remove_prefix(take);
    c.payloadLeft -= take;
    if (c.payloadLeft == 0) {
      c.inPayload = false;
      if (c.frameIsClose) return fail(c, "close frame from the server", 0);
      if (c.frameIsData && c.frameFin) onMessageEnd(c);
    }
  }
}

void LoadRun::onPayload(Conn& c, std::string_view bytes) {
  const std::size_t want = c.prefix.size() - c.prefixHave;
  const std::size_t take = std::min(want, bytes.size());
  std::memcpy(c.prefix.data() + c.prefixHave, bytes.data(), take);
  c.prefixHave = static_cast<std::uint8_t>(c.prefixHave + take);

  // Only two kinds of message are searched: the initial state (a green chunk there means
  // an earlier run's join still runs) and, once the join is out, chunks messages.
  const std::string_view prefix(c.prefix.data(), c.prefixHave);
  const bool initial = !c.gotInitial && INITIAL_PREFIX.starts_with(prefix);
  const bool chunks = watchingGreen_ && !c.sawGreenChunks &&
                      (prefix.starts_with(CHUNKS_PREFIX) || CHUNKS_PREFIX.starts_with(prefix));
  if (initial || chunks) c.green.feed(GREEN, bytes);
}

void LoadRun::onMessageEnd(Conn& c) {
  ++totals_.messages;
  const std::string_view prefix(c.prefix.data(), c.prefixHave);
  if (!c.gotInitial && prefix == INITIAL_PREFIX) {
    c.gotInitial = true;
    ++totals_.initialStates;
    --inFlight_;
    if (c.green.found()) totals_.initialShowedGreen = true;
  } else if (watchingGreen_ && !c.sawGreenChunks && prefix.starts_with(CHUNKS_PREFIX) &&
             c.green.found()) {
    c.sawGreenChunks = true;
    ++totals_.greenSeen;
  }
}

// A client frame must be masked (RFC 6455 5.3).
bool LoadRun::sendJoin(Conn& c) {
  std::string frame;
  frame.push_back(static_cast<char>(0x81));
  frame.push_back(static_cast<char>(0x80 | JOIN_REQUEST.size()));
  std::array<char, 4> mask{};
  for (auto& b : mask) b = static_cast<char>(rng_());
  frame.append(mask.data(), mask.size());
  for (std::size_t i = 0; i < JOIN_REQUEST.size(); ++i) frame.push_back(JOIN_REQUEST[i] ^ mask[i % 4]);
  return ::send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

void LoadRun::pump(int timeoutMs) {
  std::array<epoll_event, 1024> events{};
  const int n = ::epoll_wait(epfd_, events.data(), static_cast<int>(events.size()), timeoutMs);
  for (int i = 0; i < n; ++i) {
    Conn& c = conns_[events[i].data.u64];
    if (c.stage == Stage::Closed) continue;
    if (c.stage == Stage::Connecting || c.stage == Stage::SendingRequest) {
      onWritable(c);
    } else {
      onReadable(c);
    }
  }
}

int LoadRun::run() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) {
    std::perror("epoll_create1");
    return 1;
  }
  const std::size_t n = conns_.size();
  start_ = Clock::now();
  deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options_.timeoutSeconds));

  const auto openUntil =
      options_.arrivalLimitSeconds > 0
          ? start_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options_.arrivalLimitSeconds))
          : deadline_;

  // 1. Arrival: every connection up to its initial state message.
  while (!pastDeadline()) {
    const bool opening = nextToOpen_ < n && Clock::now() < openUntil;
    if (!opening && totals_.initialStates + totals_.failed == nextToOpen_) break;
    while (opening && inFlight_ < options_.window && nextToOpen_ < n) openNext();
    pump(10);
    if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
  }
  const double arrivalMs = msSince(start_);
  std::printf("arrival: %zu/%zu connections got their initial state in %.1f ms (%zu failed%s)\n",
              totals_.initialStates, n, arrivalMs, totals_.failed,
              nextToOpen_ < n ? "; opening stopped at the arrival limit" : "");
  std::printf("arrival: received %llu bytes in %llu data messages, %llu reads\n",
              static_cast<unsigned long long>(totals_.bytes),
              static_cast<unsigned long long>(totals_.messages),
              static_cast<unsigned long long>(totals_.reads));
  std::fflush(stdout);
  const std::size_t ready = totals_.initialStates;
  if (pastDeadline() || ready == 0) return 2;

  // 2. Wait until the broadcasts of the storm have all arrived.
  const auto quiet = std::chrono::duration<double, std::milli>(options_.quietMs);
  while (Clock::now() - totals_.lastByte < quiet && !pastDeadline()) pump(10);
  std::printf("quiet: no byte for %.0f ms at %.1f ms; %llu bytes, %llu data messages, %zu lost\n",
              options_.quietMs, msSince(start_), static_cast<unsigned long long>(totals_.bytes),
              static_cast<unsigned long long>(totals_.messages), totals_.lost);
  std::fflush(stdout);
  if (pastDeadline()) return 2;

  if (options_.mode == Mode::Idle) {
    const std::uint64_t before = totals_.bytes;
    const auto holdEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options_.holdSeconds));
    std::printf("idle: holding %zu connections for %.0f s\n", ready - totals_.lost,
                options_.holdSeconds);
    std::fflush(stdout);
    while (Clock::now() < holdEnd && !pastDeadline()) pump(100);
    std::printf("idle: done; %llu bytes arrived while idle, %zu lost\n",
                static_cast<unsigned long long>(totals_.bytes - before), totals_.lost);
  } else if (options_.mode == Mode::Join) {
    if (totals_.initialShowedGreen) {
      std::printf("join: the board already had a green chunk; restart the server first\n");
      return 2;
    }
    watchingGreen_ = true;
    const auto sent = Clock::now();
    if (conns_[0].stage != Stage::Open || !sendJoin(conns_[0])) {
      std::printf("join: could not send the join request\n");
      return 2;
    }
    while (totals_.greenSeen + totals_.lost < ready && !pastDeadline()) pump(10);
    std::printf("join: %zu/%zu connections saw the green chunk %.2f ms after the join was sent (%zu lost)\n",
                totals_.greenSeen, ready, msSince(sent), totals_.lost);
    if (totals_.greenSeen < ready) return 2;
  }
  for (Conn& c : conns_) closeConn(c);
  ::close(epfd_);
  return totals_.lost == 0 && ready == n ? 0 : 2;
}

// Every connection needs a descriptor; the soft limit is often 1024.
void raiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

bool isLoopback(const std::string& address) {
  in_addr a{};
  return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void usage() {
  std::fputs(
      "usage: ws_load [--connections=N] [--mode=connect|idle|join] [--hold=SECONDS]\n"
      "               [--distinct-sources] [--window=N] [--pause-us=US] [--quiet-ms=MS]\n"
      "               [--arrival-limit=SECONDS] [--timeout=SECONDS]\n"
      "               [--target=127.x.y.z] [--port=PORT]\n",
      stderr);
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const std::string value(eq == std::string_view::npos ? "" : arg.substr(eq + 1));
    if (name == "--connections") {
      o.connections = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "--mode") {
      if (value == "connect") o.mode = Mode::Connect;
      else if (value == "idle") o.mode = Mode::Idle;
      else if (value == "join") o.mode = Mode::Join;
      else return false;
    } else if (name == "--hold") {
      o.holdSeconds = std::strtod(value.c_str(), nullptr);
    } else if (name == "--distinct-sources") {
      o.distinctSources = true;
    } else if (name == "--window") {
      o.window = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "--pause-us") {
      o.pause = std::chrono::microseconds(std::strtoll(value.c_str(), nullptr, 10));
    } else if (name == "--quiet-ms") {
      o.quietMs = std::strtod(value.c_str(), nullptr);
    } else if (name == "--arrival-limit") {
      o.arrivalLimitSeconds = std::strtod(value.c_str(), nullptr);
    } else if (name == "--timeout") {
      o.timeoutSeconds = std::strtod(value.c_str(), nullptr);
    } else if (name == "--target") {
      o.target = value;
    } else if (name == "--port") {
      o.port = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options) || options.connections == 0 || options.window == 0) {
    usage();
    return 1;
  }
  // Load is only ever aimed at this machine.
  if (!isLoopback(options.target)) {
    std::fputs("ws_load: --target must be an IPv4 loopback address (127.0.0.0/8)\n", stderr);
    return 1;
  }
  if (options.distinctSources && options.connections > 254 * 255) {
    std::fputs("ws_load: --distinct-sources allows at most 64770 connections\n", stderr);
    return 1;
  }
  raiseFileLimit();
  LoadRun run(options);
  return run.run();
}
