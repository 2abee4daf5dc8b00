// A load generator for the WebSocket endpoint: one thread, non-blocking sockets, epoll.
// It opens many connections to a loopback server, reads everything the server sends
// (decoding frame boundaries and looking only at the first bytes of each message, or
// counting green chunks where a scenario needs them) and measures one scenario:
//
//   connect  the arrival storm: every connection up to its initial state message
//   idle     the storm, then the connections held idle (server memory per connection)
//   join     the storm, then one join and how long its board takes to reach everyone
//   fanout   N readers, then a driver connection that opens and closes: every connect
//            and every disconnect is a board broadcast, timed from its cause to the
//            first and to the last reader that has it
//   joins    P players, each from a source address of its own (a client ID each), join
//            one after the other, each after the previous one's acknowledgement
//   event    P players, each from a source address of its own, arrive at once or at a
//            rate and keep playing: each joins whenever the board it holds offers an
//            orange chunk and it holds none. A share of them read slowly, throttled to
//            a byte rate. Timed: how long until every prompt player holds the final
//            board of the arrival and each later board, and how old the boards are
//            that the slow readers finish
//
// With --deflate every connection offers permessage-deflate with no context takeover
// (RFC 7692); compressed messages are inflated, and the bytes counted are the wire's.
//
// Readers read as data arrives, or with --read-every-ms only once every so often, as a
// parked browser tab does: the server then has to hold or replace what they have not
// taken yet. Connections the server ends (end of stream, reset, close frame) count as cut.
//
// With --server-pid it reads the server's CPU time and resident memory from /proc.
// Lines that begin with "result " carry the figures for scripts: a key and a number.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "board_coverage.h"
#include "message_inflater.h"
#include "status_tally.h"
#include "token_bucket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view INITIAL_PREFIX = R"({"already_joined":)";
constexpr std::string_view INITIAL_FALSE = R"({"already_joined":false,"chunks":)";
constexpr std::string_view INITIAL_TRUE = R"({"already_joined":true,"chunks":)";
constexpr std::string_view ACK_MESSAGE = "{\"already_joined\":true}\n";
constexpr std::string_view CHUNKS_PREFIX = R"({"chunks":)";
constexpr std::string_view ALREADY_PREFIX = R"({"already_joined":true,"error")";
constexpr std::string_view FULL_PREFIX = R"({"error":)";
constexpr std::string_view UNLOCKED_PREFIX = R"({"unlocked":)";
constexpr std::string_view REJOIN_PREFIX = R"({"can_rejoin":)";
constexpr std::string_view DEFLATE_OFFER =
    "permessage-deflate; client_no_context_takeover; server_no_context_takeover";
// Only status values hold this word, once per green chunk.
constexpr std::string_view GREEN = "green";
constexpr std::string_view JOIN_REQUEST = R"({"action":"join"})";
constexpr std::size_t MAX_RESPONSE_HEADER = 4096;
// Enough of a message's start to tell every kind the server sends apart.
constexpr std::size_t PREFIX_SIZE = INITIAL_FALSE.size();

enum class Mode { Connect, Idle, Join, Fanout, Joins, Event };

// A slow reader's receive buffer: small, so that the kernel cannot take in much more
// than the throttled reader takes out (Linux doubles the figure asked for).
constexpr int SLOW_RECEIVE_BUFFER = 8192;
// How often a slow reader takes its share of bytes, and how much of it may be saved up.
constexpr std::chrono::milliseconds SLOW_PERIOD{20};
constexpr double SLOW_BURST_PERIODS = 2;
// event: a join without an answer (the server answers none when no chunk was left
// orange) no longer holds back the next one after this long, one tick of the game.
constexpr std::chrono::seconds JOIN_ANSWER_WAIT{1};
// event: after the hold, how long the boards of the hold may still take to reach
// everyone before they count as unfinished.
constexpr double EVENT_GRACE_SECONDS = 10;

struct Options {
  std::size_t connections = 1000;
  Mode mode = Mode::Connect;
  std::string target = "127.0.0.1";
  std::uint16_t port = 8080;
  bool distinctSources = false;
  // The server sits in another network namespace of this machine, across a veth pair.
  bool namespaceTarget = false;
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
  std::size_t broadcasts = 100;  // fanout: board broadcasts the driver causes
  double gapMs = 20;  // fanout: quiet between one broadcast reaching everyone and the next cause
  // Readers take what has arrived once every so many milliseconds, from the handshake's
  // end on. 0: they read as data arrives.
  double readEveryMs = 0;
  long serverPid = 0;  // 0: no server figures
  double rate = 0;  // event: arrivals a second; 0: all at once (as the window allows)
  double slowShare = 0.1;  // event: the share of players that read slowly
  double slowRate = 125000;  // event: a slow reader's bytes a second
  bool deflate = false;  // offer permessage-deflate
};

double msSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void result(const char* key, double value) { std::printf("result %s %.6g\n", key, value); }

// Nearest rank: the smallest value that at least p percent of the values do not exceed.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The p50 and p99 of `values` as the results PREFIX_p50_ms and PREFIX_p99_ms.
void resultPercentiles(const std::string& prefix, const std::vector<double>& values) {
  result((prefix + "_p50_ms").c_str(), percentile(values, 50));
  result((prefix + "_p99_ms").c_str(), percentile(values, 99));
}

// The server's CPU time and resident memory, read from /proc. utime and stime in
// /proc/<pid>/stat include the threads that have already ended.
class ServerProbe {
 public:
  explicit ServerProbe(long pid) : pid_(pid) {}
  bool active() const { return pid_ > 0; }

  std::optional<double> cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields after it do not.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3 of the line; utime is field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!fields) return std::nullopt;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  std::optional<long> rssKiB() const { return statusKiB("VmRSS:"); }
  // The most resident memory the server has had.
  std::optional<long> peakRssKiB() const { return statusKiB("VmHWM:"); }

 private:
  std::optional<long> statusKiB(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return std::nullopt;
  }

  long pid_;
};

// CPU seconds between two readings, printed as microseconds per delivered message.
void reportCpu(const char* key, std::optional<double> before, std::optional<double> after,
               std::uint64_t messages) {
  if (!before || !after || messages == 0) return;
  std::printf("%s: server CPU %.2f s for %llu messages\n", key, *after - *before,
              static_cast<unsigned long long>(messages));
  result(key, (*after - *before) * 1e6 / static_cast<double>(messages));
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

std::size_t occurrences(std::string_view text, std::string_view pattern) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (static_cast<std::size_t>(end - at) >= pattern.size()) {
    const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), pattern.data(), pattern.size());
    if (hit == nullptr) break;
    ++count;
    at = static_cast<const char*>(hit) + pattern.size();
  }
  return count;
}

// Counts a pattern in a byte stream delivered in slices, matches across slice borders
// included, keeping only the pattern's length less one byte between slices.
class PatternCounter {
 public:
  void reset() {
    carry_.clear();
    count_ = 0;
  }
  std::uint32_t count() const { return count_; }

  void feed(std::string_view pattern, std::string_view slice) {
    if (slice.empty()) return;
    const std::size_t keep = pattern.size() - 1;
    if (!carry_.empty()) {
      // The carry is shorter than the pattern, so a match that begins in it ends in this
      // slice and was not counted before; one that begins later lies wholly in the slice.
      std::string joined = carry_;
      joined.append(slice.substr(0, std::min(keep, slice.size())));
      for (std::size_t at = joined.find(pattern); at != std::string::npos && at < carry_.size();
           at = joined.find(pattern, at + 1)) {
        ++count_;
      }
    }
    count_ += static_cast<std::uint32_t>(occurrences(slice, pattern));
    if (slice.size() >= keep) {
      carry_.assign(slice.substr(slice.size() - keep));
    } else {
      carry_.append(slice);
      if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    }
  }

 private:
  std::string carry_;
  std::uint32_t count_ = 0;
};

// A 64-bit digest of a message delivered in slices, the same however the stream was
// cut: eight bytes at a time, the bytes of an unfinished word kept between slices. It
// tells boards apart, it is no defence against anyone.
class StreamDigest {
 public:
  void reset() { *this = StreamDigest{}; }

  void feed(std::string_view bytes) {
    length_ += bytes.size();
    if (pendingHave_ > 0) {
      const std::size_t take = std::min<std::size_t>(WORD - pendingHave_, bytes.size());
      std::memcpy(pending_.data() + pendingHave_, bytes.data(), take);
      pendingHave_ = static_cast<std::uint8_t>(pendingHave_ + take);
      bytes.remove_prefix(take);
      if (pendingHave_ < WORD) return;
      state_ = mix(state_, load(pending_.data(), WORD));
      pendingHave_ = 0;
    }
    for (; bytes.size() >= WORD; bytes.remove_prefix(WORD)) state_ = mix(state_, load(bytes.data(), WORD));
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pendingHave_ = static_cast<std::uint8_t>(bytes.size());
  }

  // Of everything fed since the reset, its length included.
  std::uint64_t value() const {
    std::uint64_t h = pendingHave_ > 0 ? mix(state_, load(pending_.data(), pendingHave_)) : state_;
    h ^= length_;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

 private:
  static constexpr std::size_t WORD = 8;

  static std::uint64_t load(const char* bytes, std::size_t size) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, size);
    return word;
  }
  static std::uint64_t mix(std::uint64_t state, std::uint64_t word) {
    return std::rotl((state ^ word) * 0x9E3779B97F4A7C15ull, 29);
  }

  std::uint64_t state_ = 0x6A09E667F3BCC908ull;
  std::uint64_t length_ = 0;
  std::array<char, WORD> pending_{};
  std::uint8_t pendingHave_ = 0;
};

enum class Kind : std::uint8_t { Initial, Chunks, Ack, Refusal, Unlocked, Rejoin, Other };

Kind classify(std::string_view prefix, std::uint64_t size) {
  if (size == ACK_MESSAGE.size() && prefix == ACK_MESSAGE) return Kind::Ack;
  if (prefix.starts_with(INITIAL_FALSE) || prefix.starts_with(INITIAL_TRUE)) return Kind::Initial;
  if (prefix.starts_with(CHUNKS_PREFIX)) return Kind::Chunks;
  if (prefix.starts_with(ALREADY_PREFIX) || prefix.starts_with(FULL_PREFIX)) return Kind::Refusal;
  if (prefix.starts_with(UNLOCKED_PREFIX)) return Kind::Unlocked;
  if (prefix.starts_with(REJOIN_PREFIX)) return Kind::Rejoin;
  return Kind::Other;
}

// Whether a message that begins with `seen` may still turn out to begin with `start`.
bool mayStartWith(std::string_view seen, std::string_view start) {
  const std::size_t n = std::min(seen.size(), start.size());
  return seen.substr(0, n) == start.substr(0, n);
}

enum class Stage : std::uint8_t { Connecting, SendingRequest, ReadingResponse, Open, Closed };

// One client connection. After the handshake it keeps the header of an unfinished
// frame, the first bytes of the current message, counters and the counter's carry: a
// few dozen bytes, so ten thousand of them stay small.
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

  std::array<char, PREFIX_SIZE> prefix{};
  std::uint8_t prefixHave = 0;
  std::uint64_t messageSize = 0;  // payload bytes of the current message so far
  PatternCounter greens;
  StreamDigest board;               // of the current message, while it may be a board
  std::uint64_t lastBoard = 0;      // the digest of the last chunks message
  std::uint64_t lastBoardSize = 0;  // its payload bytes; 0 before the first

  bool inWindow = false;  // one of the handshakes in flight
  bool parked = false;    // read on its own clock only (--read-every-ms)
  bool gotInitial = false;
  bool sawGreenChunks = false;  // mode join
  bool expectEnd = false;       // the fanout driver after its shutdown: the end is no loss
  std::uint32_t boards = 0;     // chunks messages since the measured phase began
  std::uint32_t greenBoard = 0; // the most green chunks a chunks message has shown
  std::uint32_t acks = 0;
  std::uint32_t refusals = 0;

  bool deflate = false;          // permessage-deflate agreed
  bool compressed = false;       // the current message is compressed
  std::string deflated;          // its compressed bytes so far
  std::uint64_t deflatedDigest = 0;  // event: of those bytes, the message's identity
  bool slow = false;             // event: a throttled reader
  std::optional<TokenBucket> bucket;
  std::uint64_t slowBytes = 0;   // bytes a slow reader took after its handshake
  Clock::time_point openAt{};    // its handshake's end
  StatusTally statuses;          // event: the current board's chunks by status
  bool tallying = false;         // the current message's statuses are counted
  bool holding = false;          // event: holds a chunk, as far as the player knows
  Clock::time_point joinSentAt{};  // event: its last join, while no answer has come
  bool sawArrivalBoard = false;  // event: has held a board with every arrival on it
  std::uint32_t occupied = 0;    // event: orange and green chunks of the newest board
  BoardCoverage::Board level = 0;  // event: the newest board a prompt reader holds
};

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t reads = 0;
  std::uint64_t messages = 0;
  std::size_t initialStates = 0;
  std::size_t greenSeen = 0;
  std::size_t failed = 0;  // never reached the initial state
  std::size_t lost = 0;    // closed by the server or failed after the initial state
  std::size_t cut = 0;     // ended by the server: end of stream, reset or close frame
  std::size_t unlocks = 0;
  std::size_t cutUnarrived = 0;  // of `cut`, before the initial state (or a slow handshake)
  std::size_t cutSlow = 0;   // event: of `cut`, slow readers
  std::size_t lostSlow = 0;  // event: of `lost`, slow readers
  std::size_t deflateAgreed = 0;
  std::uint64_t joinsSent = 0;
  bool initialShowedGreen = false;
  Clock::time_point lastByte{};
};

// event: what the first reader of a compressed message learnt by inflating it. A
// broadcast is compressed once (and the same text always compresses to the same bytes
// without context takeover), so every other reader of it takes this instead of
// inflating the same bytes again: the tool then inflates each board once, not once per
// player, and does not hold the server back.
struct InflatedMessage {
  std::array<char, PREFIX_SIZE> prefix{};
  std::uint8_t prefixHave = 0;
  std::uint64_t size = 0;
  StatusTally statuses;
};

// One board broadcast of the fanout: its cause and when readers had it.
struct Broadcast {
  bool connect = true;  // caused by the driver's connect, else by its disconnect
  Clock::time_point cause{};
  bool causeSet = false;
  std::size_t readersDone = 0;
  Clock::time_point first{};
  Clock::time_point last{};
};

// A parked reader's next turn.
struct ParkedRead {
  Clock::time_point due;
  std::size_t index;
};

class LoadRun {
 public:
  explicit LoadRun(const Options& options)
      : options_(options),
        conns_(options.connections + 1),
        probe_(options.serverPid),
        readEvery_(seconds(options.readEveryMs / 1000)),
        digestingBoards_((options.mode == Mode::Connect && options.distinctSources) ||
                         options.mode == Mode::Event) {
    buffer_.resize(256 * 1024);
  }

  int run();

 private:
  void openNext();
  void openConn(std::size_t index, bool distinctSource);
  void leaveWindow(Conn& c);
  void fail(Conn& c, const char* what, int err);
  void cut(Conn& c, const char* what, int err);
  void failOrCut(Conn& c, const char* what, int err);
  void closeConn(Conn& c);
  void onWritable(Conn& c);
  void onReadable(Conn& c);
  std::size_t receive(Conn& c, std::size_t most);
  void park(Conn& c);
  void parkSlow(Conn& c);
  void readWaiting(Conn& c);
  void readSlow(Conn& c);
  void readDue(std::deque<ParkedRead>& turns, Clock::duration period, void (LoadRun::*read)(Conn&));
  bool isSlow(std::size_t index) const;
  bool finishHandshake(Conn& c);
  void consumeFrames(Conn& c, std::string_view data);
  void onPayload(Conn& c, std::string_view bytes);
  void onMessageEnd(Conn& c);
  void onBoard(Conn& c);
  void onEventBoard(Conn& c);
  void onEventMessage(Conn& c, Kind kind);
  void finishCompressed(Conn& c);
  void countArrivalBoard(Conn& c);
  void leaveCoverage(Conn& c);
  bool sendJoin(Conn& c);
  void pump(int timeoutMs);
  void pumpUntil(Clock::time_point until);
  bool pastDeadline() const { return Clock::now() >= deadline_; }
  bool isDriver(const Conn& c) const { return &c == &conns_[driverIndex()]; }
  std::size_t driverIndex() const { return options_.connections; }
  std::size_t readersAlive() const { return ready_ - totals_.lost; }
  bool parking() const { return readEvery_ > Clock::duration::zero(); }

  void arrive();
  bool waitQuiet();
  void reportArrivalServer(std::optional<double> cpuBefore);
  void reportFinalBoards();
  int finish(int status);
  int runIdle();
  int runJoin();
  int runFanout();
  int runJoins();
  int runEvent(std::optional<double> cpuBefore);
  void beginEventTracking(Clock::time_point arrived);
  int reportEvent(Clock::time_point arrived, BoardCoverage::Board lastOfHold);
  void reportEventChanges(Clock::time_point arrived, BoardCoverage::Board lastOfHold);
  void reportSlowReaders();
  void reportEventCuts();

  Options options_;
  // The readers (or players), then one slot for the fanout driver.
  std::vector<Conn> conns_;
  ServerProbe probe_;
  const Clock::duration readEvery_;
  // connect from distinct sources: every reader should end with the same board
  const bool digestingBoards_;
  std::deque<ParkedRead> parked_;  // due in order: every turn is one period long
  std::deque<ParkedRead> slowParked_;  // event: the slow readers' turns, likewise
  MessageInflater inflater_;
  std::unordered_map<std::uint64_t, InflatedMessage> inflated_;  // event: by compressed digest
  BoardCoverage coverage_;  // event: the boards the prompt readers hold
  std::vector<double> slowAgesMs_;  // event: a slow reader's board, since prompt readers had it
  std::size_t slowUnknownBoards_ = 0;  // event: slow readers' boards no prompt reader held
  std::uint32_t eventPlayers_ = 0;  // event: players open at the last arrival
  std::uint32_t arrivalTarget_ = 0;  // event: of those, the ones still open
  std::size_t promptOpen_ = 0;  // event: prompt readers open since the arrival
  std::size_t arrivalBoardHolders_ = 0;
  std::optional<Clock::time_point> arrivalBoardAllAt_;
  std::vector<char> buffer_;
  std::mt19937_64 rng_{std::random_device{}()};
  int epfd_ = -1;
  std::size_t nextToOpen_ = 0;
  std::size_t inFlight_ = 0;
  std::size_t ready_ = 0;  // connections with their initial state once the storm is over
  bool watchingGreen_ = false;  // mode join: look for a green chunk in chunks messages
  bool countingGreens_ = false; // mode joins: count the green chunks of every board
  bool driverFailed_ = false;
  const Conn* watched_ = nullptr;  // joins: the player waiting for its acknowledgement
  Broadcast* current_ = nullptr;  // fanout: the broadcast being measured
  std::uint32_t fanoutTarget_ = 0;  // fanout: its number, counted from 1
  std::size_t unexpectedBoards_ = 0;
  std::vector<std::size_t> reachedGreen_;         // joins: connections that saw k+1 greens
  std::vector<Clock::time_point> boardAllAt_;     // joins: when all had join k's board
  std::optional<long> rssBefore_;
  Totals totals_;
  Clock::time_point start_{};
  Clock::time_point deadline_{};
};

void LoadRun::openNext() {
  conns_[nextToOpen_].inWindow = true;
  ++inFlight_;
  openConn(nextToOpen_++, options_.distinctSources);
}

void LoadRun::openConn(std::size_t index, bool distinctSource) {
  Conn& c = conns_[index];
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) {
    fail(c, "socket", errno);
    return;
  }
  c.slow = options_.mode == Mode::Event && isSlow(index);
  if (c.slow) ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &SLOW_RECEIVE_BUFFER, sizeof SLOW_RECEIVE_BUFFER);
  if (distinctSource) {
    // 127.0.x.y with x from 1 and y in 1..254: one source address, and so one client
    // ID, per connection. Linux routes all of 127/8 to the loopback interface.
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
                "\r\nSec-WebSocket-Version: 13\r\n" +
                (options_.deflate ? "Sec-WebSocket-Extensions: " + std::string(DEFLATE_OFFER) + "\r\n" : "") +
                "\r\n";

  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = index;
  ::epoll_ctl(epfd_, EPOLL_CTL_ADD, c.fd, &ev);
}

void LoadRun::fail(Conn& c, const char* what, int err) {
  if (isDriver(c)) {
    if (!c.expectEnd) {
      std::fprintf(stderr, "driver: %s: %s\n", what, err ? std::strerror(err) : "protocol");
      driverFailed_ = true;
    }
    closeConn(c);
    return;
  }
  if (totals_.failed + totals_.lost < 5) {
    std::fprintf(stderr, "connection %zu: %s: %s\n", static_cast<std::size_t>(&c - conns_.data()),
                 what, err ? std::strerror(err) : "protocol");
  }
  leaveCoverage(c);
  if (c.gotInitial) {
    ++totals_.lost;
    if (c.slow) ++totals_.lostSlow;
  } else {
    ++totals_.failed;
  }
  leaveWindow(c);
  closeConn(c);
}

// A prompt reader holds its place among the handshakes in flight until its initial state
// arrives; a parked one only until its handshake is done, or the arrival would be as
// slow as its reads.
void LoadRun::leaveWindow(Conn& c) {
  if (!c.inWindow) return;
  c.inWindow = false;
  --inFlight_;
}

void LoadRun::cut(Conn& c, const char* what, int err) {
  if (!isDriver(c)) ++totals_.cut;
  if (!isDriver(c) && !c.gotInitial) ++totals_.cutUnarrived;
  if (c.slow && c.gotInitial) ++totals_.cutSlow;
  fail(c, what, err);
}

void LoadRun::failOrCut(Conn& c, const char* what, int err) {
  if (err == ECONNRESET || err == EPIPE) return cut(c, what, err);
  fail(c, what, err);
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
    if (err != 0) return failOrCut(c, "connect", err);
    c.stage = Stage::SendingRequest;
  }
  // The driver's connect broadcast is caused by its upgrade request reaching the server.
  if (isDriver(c) && current_ != nullptr && !current_->causeSet) {
    current_->cause = Clock::now();
    current_->causeSet = true;
  }
  while (c.requestSent < c.handshake.size()) {
    const ssize_t n = ::send(c.fd, c.handshake.data() + c.requestSent,
                             c.handshake.size() - c.requestSent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN) return;
      return failOrCut(c, "send", errno);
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

// One read per readiness report, so a busy connection cannot starve the others. A slow
// reader reads no more than a response header before its throttle starts.
void LoadRun::onReadable(Conn& c) {
  receive(c, c.slow ? MAX_RESPONSE_HEADER : buffer_.size());
  if (c.slow && c.stage == Stage::Open) {
    parkSlow(c);
  } else if (parking() && c.stage == Stage::Open && !isDriver(c)) {
    park(c);
  }
}

// One read of at most `most` bytes; what it took, 0 when nothing came or the connection
// ended.
std::size_t LoadRun::receive(Conn& c, std::size_t most) {
  const ssize_t n = ::recv(c.fd, buffer_.data(), std::min(most, buffer_.size()), 0);
  if (n == 0) {
    cut(c, "closed by the server", 0);
    return 0;
  }
  if (n < 0) {
    if (errno != EAGAIN) failOrCut(c, "recv", errno);
    return 0;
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
      return static_cast<std::size_t>(n);
    }
    data.remove_prefix(end + 4 - had);
    c.handshake.resize(end + 2);
    if (!finishHandshake(c)) return 0;
  }
  consumeFrames(c, data);
  return static_cast<std::size_t>(n);
}

// From now on the reader is read on its own clock only: epoll reports no readiness for
// it, though a reset still wakes it (EPOLLHUP and EPOLLERR are always reported).
void LoadRun::park(Conn& c) {
  const auto index = static_cast<std::size_t>(&c - conns_.data());
  epoll_event ev{};
  ev.data.u64 = index;
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.parked = true;
  leaveWindow(c);
  parked_.push_back({Clock::now() + readEvery_, index});
}

// A slow reader is read on its own clock, as much as its bucket allows each turn.
void LoadRun::parkSlow(Conn& c) {
  const auto index = static_cast<std::size_t>(&c - conns_.data());
  epoll_event ev{};
  ev.data.u64 = index;
  ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.parked = true;
  slowParked_.push_back({Clock::now() + SLOW_PERIOD, index});
}

void LoadRun::readSlow(Conn& c) {
  std::size_t allowed = c.bucket->available(Clock::now());
  while (allowed > 0 && c.stage == Stage::Open) {
    const std::size_t got = receive(c, allowed);
    if (got == 0) return;
    c.bucket->take(got);
    c.slowBytes += got;
    allowed -= got;
  }
}

// Takes the turns that are due, in order; each reader's next turn comes one period after
// this one ends.
void LoadRun::readDue(std::deque<ParkedRead>& turns, Clock::duration period, void (LoadRun::*read)(Conn&)) {
  const auto now = Clock::now();
  while (!turns.empty() && turns.front().due <= now) {
    const std::size_t index = turns.front().index;
    turns.pop_front();
    Conn& c = conns_[index];
    if (c.stage != Stage::Open) continue;
    (this->*read)(c);
    turns.push_back({Clock::now() + period, index});
  }
}

// Slow readers are spread evenly over the arrival: player i is slow when the share of
// the first i+1 players reaches a new whole number.
bool LoadRun::isSlow(std::size_t index) const {
  const double share = options_.slowShare;
  return std::floor(static_cast<double>(index + 1) * share) > std::floor(static_cast<double>(index) * share);
}

// One turn of a parked reader: what has arrived by now, not what comes while it reads,
// and one look even when nothing waits, which finds a stream the server has ended.
void LoadRun::readWaiting(Conn& c) {
  int waiting = 0;
  if (::ioctl(c.fd, FIONREAD, &waiting) != 0) waiting = 0;
  auto left = static_cast<std::size_t>(std::max(waiting, 0));
  for (;;) {
    const std::size_t got = receive(c, left > 0 ? left : buffer_.size());
    if (got == 0 || got >= left) return;
    left -= got;
  }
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
  if (options_.deflate) {
    c.deflate = headerValue(header, "Sec-WebSocket-Extensions").find("permessage-deflate") != std::string_view::npos;
    if (c.deflate) ++totals_.deflateAgreed;
  }
  std::string().swap(c.handshake);
  std::string().swap(c.expectedAccept);
  c.stage = Stage::Open;
  if (c.slow) {
    // A slow player has arrived once its handshake is done: its initial state comes at
    // the throttle's pace, and the arrival of the others is not held up for it.
    c.openAt = Clock::now();
    const double burst = options_.slowRate * SLOW_BURST_PERIODS * std::chrono::duration<double>(SLOW_PERIOD).count();
    c.bucket.emplace(options_.slowRate, burst, c.openAt);
    c.gotInitial = true;
    c.sawArrivalBoard = true;
    ++totals_.initialStates;
    leaveWindow(c);
  }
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
        c.messageSize = 0;
        c.greens.reset();
        c.board.reset();
        c.statuses.reset();
        c.tallying = options_.mode == Mode::Event && (!c.holding || !c.sawArrivalBoard);
        // RSV1 on a message's first frame marks it compressed (RFC 7692).
        c.compressed = c.deflate && (c.header[0] & 0x40) != 0;
        c.deflated.clear();
      }
      c.headerHave = 0;
      c.payloadLeft = length;
      c.inPayload = true;
    }
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.payloadLeft, data.size()));
    if (c.frameIsData && c.compressed) {
      c.deflated.append(data.substr(0, take));
    } else if (c.frameIsData) {
      onPayload(c, data.substr(0, take));
    }
    data.remove_prefix(take);
    c.payloadLeft -= take;
    if (c.payloadLeft == 0) {
      c.inPayload = false;
      if (c.frameIsClose) return cut(c, "close frame from the server", 0);
      if (c.frameIsData && c.frameFin && c.compressed) finishCompressed(c);
      if (c.frameIsData && c.frameFin && c.stage == Stage::Open) onMessageEnd(c);
    }
  }
}

void LoadRun::onPayload(Conn& c, std::string_view bytes) {
  const std::size_t want = c.prefix.size() - c.prefixHave;
  const std::size_t take = std::min(want, bytes.size());
  std::memcpy(c.prefix.data() + c.prefixHave, bytes.data(), take);
  c.prefixHave = static_cast<std::uint8_t>(c.prefixHave + take);
  c.messageSize += bytes.size();

  // Green chunks are counted only where a figure needs them: in the initial state (a
  // green chunk there means an earlier run's join still runs) and, once joins are
  // measured, in chunks messages. Every other message is skipped unread.
  const std::string_view prefix(c.prefix.data(), c.prefixHave);
  const bool initial = !c.gotInitial && mayStartWith(prefix, INITIAL_PREFIX);
  const bool chunks = (countingGreens_ || (watchingGreen_ && !c.sawGreenChunks)) &&
                      mayStartWith(prefix, CHUNKS_PREFIX);
  if (initial || chunks) c.greens.feed(GREEN, bytes);
  if (digestingBoards_ && mayStartWith(prefix, CHUNKS_PREFIX)) c.board.feed(bytes);
  if (c.tallying && mayStartWith(prefix, CHUNKS_PREFIX)) c.statuses.feed(bytes);
}

// The message is inflated as a whole, into the same steps as a plain one's payload. In
// the event a message already inflated for another reader is taken from the cache, and
// its compressed digest is its identity.
void LoadRun::finishCompressed(Conn& c) {
  bool inflated = true;
  if (options_.mode == Mode::Event) {
    StreamDigest digest;
    digest.feed(c.deflated);
    c.deflatedDigest = digest.value();
    if (const auto it = inflated_.find(c.deflatedDigest); it != inflated_.end()) {
      c.prefix = it->second.prefix;
      c.prefixHave = it->second.prefixHave;
      c.messageSize = it->second.size;
      c.statuses = it->second.statuses;
      c.tallying = true;
    } else {
      c.tallying = true;
      inflated = inflater_.inflate(c.deflated, [&](std::string_view text) { onPayload(c, text); });
      if (inflated) inflated_[c.deflatedDigest] = InflatedMessage{c.prefix, c.prefixHave, c.messageSize, c.statuses};
    }
  } else {
    inflated = inflater_.inflate(c.deflated, [&](std::string_view text) { onPayload(c, text); });
  }
  // A board's compressed bytes are kept only while it arrives.
  if (c.deflated.capacity() > 64 * 1024) {
    std::string().swap(c.deflated);
  } else {
    c.deflated.clear();
  }
  if (!inflated) fail(c, "compressed message does not inflate", 0);
}

void LoadRun::onMessageEnd(Conn& c) {
  ++totals_.messages;
  const Kind kind = classify(std::string_view(c.prefix.data(), c.prefixHave), c.messageSize);
  if (options_.mode == Mode::Event) onEventMessage(c, kind);
  switch (kind) {
    case Kind::Initial:
      if (c.gotInitial) break;
      c.gotInitial = true;
      if (isDriver(c)) break;
      ++totals_.initialStates;
      leaveWindow(c);
      if (c.greens.count() > 0) totals_.initialShowedGreen = true;
      break;
    case Kind::Chunks:
      onBoard(c);
      break;
    case Kind::Ack:
      ++c.acks;
      break;
    case Kind::Refusal:
      ++c.refusals;
      break;
    case Kind::Unlocked:
      ++totals_.unlocks;
      break;
    case Kind::Rejoin:
    case Kind::Other:
      break;
  }
}

void LoadRun::onBoard(Conn& c) {
  ++c.boards;
  if (isDriver(c)) return;
  if (digestingBoards_) {
    c.lastBoard = c.compressed && options_.mode == Mode::Event ? c.deflatedDigest : c.board.value();
    c.lastBoardSize = c.messageSize;
  }
  if (options_.mode == Mode::Event) return onEventBoard(c);
  if (watchingGreen_ && !c.sawGreenChunks && c.greens.count() > 0) {
    c.sawGreenChunks = true;
    ++totals_.greenSeen;
  }
  if (current_ != nullptr) {
    // Fanout: the readers' board never changes (one client ID throughout), so the k-th
    // chunks message since the phase began is the k-th broadcast.
    if (c.boards == fanoutTarget_) {
      const auto now = Clock::now();
      if (current_->readersDone++ == 0) current_->first = now;
      current_->last = now;
    } else if (c.boards > fanoutTarget_) {
      ++unexpectedBoards_;
    }
  }
  if (countingGreens_) {
    // Joins: the board of join k is the first with k+1 green chunks; the ticks that
    // follow repeat the count and are passed over.
    const std::uint32_t green = c.greens.count();
    for (std::uint32_t k = c.greenBoard; k < green && k < reachedGreen_.size(); ++k) {
      if (++reachedGreen_[k] == readersAlive()) boardAllAt_[k] = Clock::now();
    }
    c.greenBoard = std::max(c.greenBoard, green);
  }
}

// A player learns from the answers to its joins whether it holds a chunk, and from the
// rejoin notice that its chunk ran out.
void LoadRun::onEventMessage(Conn& c, Kind kind) {
  const std::string_view prefix(c.prefix.data(), c.prefixHave);
  if (kind == Kind::Ack || (kind == Kind::Refusal && prefix.starts_with(ALREADY_PREFIX))) c.holding = true;
  if (kind == Kind::Ack || kind == Kind::Refusal) c.joinSentAt = Clock::time_point{};
  if (kind == Kind::Rejoin) c.holding = false;
}

// A prompt reader's board is numbered and followed; a slow reader's is aged against the
// moment the first prompt reader had it. A player who holds no chunk joins when its
// board offers one, once per board, and not again while its last join waits for an
// answer, as a page does not repeat a click before the server has replied.
void LoadRun::onEventBoard(Conn& c) {
  const auto now = Clock::now();
  if (c.slow) {
    if (const auto first = coverage_.firstHeldByDigest(c.lastBoard)) {
      slowAgesMs_.push_back(msSince(*first, now));
    } else {
      ++slowUnknownBoards_;
    }
  } else {
    const BoardCoverage::Board board = coverage_.held(c.lastBoard, c.level, now);
    if (board > c.level) {
      if (coverage_.tracking()) coverage_.move(c.level, board, now);
      c.level = board;
    }
  }
  if (!c.tallying) return;
  c.occupied = c.statuses.orange() + c.statuses.green();
  if (!c.slow) countArrivalBoard(c);
  if (c.holding || c.statuses.orange() == 0 || now - c.joinSentAt < JOIN_ANSWER_WAIT) return;
  if (!sendJoin(c)) return;
  c.joinSentAt = now;
  ++totals_.joinsSent;
}

// Every player that had arrived is on the final board of the arrival, as an orange or
// a green chunk; a prompt reader holds that board, or a newer one, once its newest
// board has that many.
void LoadRun::countArrivalBoard(Conn& c) {
  if (arrivalTarget_ == 0 || c.sawArrivalBoard || c.occupied < arrivalTarget_) return;
  c.sawArrivalBoard = true;
  ++arrivalBoardHolders_;
  if (!arrivalBoardAllAt_ && arrivalBoardHolders_ >= promptOpen_) arrivalBoardAllAt_ = Clock::now();
}

// A player that is gone leaves the board: the boards after the final one of the arrival
// have one chunk fewer to count. A prompt reader that is gone no longer holds back the
// boards it had not reached.
void LoadRun::leaveCoverage(Conn& c) {
  if (!c.gotInitial || c.stage == Stage::Closed || isDriver(c) || !coverage_.tracking()) return;
  if (arrivalTarget_ > 0) --arrivalTarget_;
  if (c.slow) return;
  coverage_.move(c.level, std::nullopt, Clock::now());
  --promptOpen_;
  if (c.sawArrivalBoard) --arrivalBoardHolders_;
  if (!arrivalBoardAllAt_ && arrivalBoardHolders_ >= promptOpen_) arrivalBoardAllAt_ = Clock::now();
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
  // The connection being timed goes first, and is looked at again every few reads while
  // it waits, so its figure does not include reading all the others that became ready
  // in the same round (in the joins, the boards of the previous join).
  if (watched_ != nullptr) {
    const auto index = static_cast<std::uint64_t>(watched_ - conns_.data());
    const auto it = std::find_if(events.begin(), events.begin() + std::max(n, 0),
                                 [&](const epoll_event& e) { return e.data.u64 == index; });
    if (it != events.begin() + std::max(n, 0)) std::iter_swap(events.begin(), it);
  }
  for (int i = 0; i < n; ++i) {
    Conn& c = conns_[events[i].data.u64];
    if (c.stage == Stage::Closed) continue;
    if (c.stage == Stage::Connecting || c.stage == Stage::SendingRequest) {
      onWritable(c);
    } else if (c.parked && c.slow) {
      readSlow(c);
    } else if (c.parked) {
      readWaiting(c);
    } else {
      onReadable(c);
    }
    if (watched_ != nullptr && i % 16 == 15 && watched_->acks == 0 && watched_->stage == Stage::Open) {
      onReadable(conns_[static_cast<std::size_t>(watched_ - conns_.data())]);
    }
  }
  if (parking()) readDue(parked_, readEvery_, &LoadRun::readWaiting);
  if (!slowParked_.empty()) readDue(slowParked_, SLOW_PERIOD, &LoadRun::readSlow);
}

// Reads whatever arrives until a moment, which may be sooner than the deadline.
void LoadRun::pumpUntil(Clock::time_point until) {
  until = std::min(until, deadline_);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pump(static_cast<int>(std::clamp<long long>(left, 0, 10)));
  }
}

int LoadRun::run() {
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) {
    std::perror("epoll_create1");
    return 1;
  }
  start_ = Clock::now();
  deadline_ = start_ + seconds(options_.timeoutSeconds);
  std::optional<double> cpuBefore;
  if (probe_.active()) {
    cpuBefore = probe_.cpuSeconds();
    rssBefore_ = probe_.rssKiB();
    if (!cpuBefore || !rssBefore_) {
      std::fprintf(stderr, "ws_load: cannot read /proc/%ld/stat and status\n", options_.serverPid);
      return 1;
    }
    std::printf("server: VmRSS %ld kB before any connection\n", *rssBefore_);
    result("rss_before_kib", static_cast<double>(*rssBefore_));
  }

  arrive();
  if (pastDeadline() || ready_ == 0) return finish(2);
  if (options_.mode == Mode::Event) return finish(runEvent(cpuBefore));
  const bool quiet = waitQuiet();
  reportArrivalServer(cpuBefore);
  if (!quiet) return finish(2);
  if (digestingBoards_) reportFinalBoards();

  int status = 0;
  switch (options_.mode) {
    case Mode::Connect: break;
    case Mode::Idle: status = runIdle(); break;
    case Mode::Join: status = runJoin(); break;
    case Mode::Fanout: status = runFanout(); break;
    case Mode::Joins: status = runJoins(); break;
    case Mode::Event: break;
  }
  if (status != 0) return finish(status);
  return finish(totals_.lost == 0 && ready_ == options_.connections ? 0 : 2);
}

// 1. Arrival: every connection up to its initial state message.
void LoadRun::arrive() {
  const std::size_t n = options_.connections;
  const auto openUntil =
      options_.arrivalLimitSeconds > 0 ? start_ + seconds(options_.arrivalLimitSeconds) : deadline_;
  while (!pastDeadline()) {
    const bool opening = nextToOpen_ < n && Clock::now() < openUntil;
    if (!opening && totals_.initialStates + totals_.failed == nextToOpen_) break;
    // At a rate, connection i opens i/R seconds after the first.
    const std::size_t allowed =
        options_.rate > 0 ? std::min(n, static_cast<std::size_t>(msSince(start_) / 1000 * options_.rate) + 1) : n;
    while (opening && inFlight_ < options_.window && nextToOpen_ < allowed) openNext();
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
  result("arrival_connections", static_cast<double>(totals_.initialStates));
  result("arrival_ms", arrivalMs);
  std::fflush(stdout);
  ready_ = totals_.initialStates;
}

// 2. Waits until the broadcasts of the storm have all arrived; false at the deadline. A
// parked reader sees bytes only on its turns, so quiet then takes one read period more
// without a byte, in which every reader has looked.
bool LoadRun::waitQuiet() {
  const auto quiet = std::chrono::duration<double, std::milli>(options_.quietMs + options_.readEveryMs);
  while (Clock::now() - totals_.lastByte < quiet && !pastDeadline()) pump(10);
  const bool reached = Clock::now() - totals_.lastByte >= quiet;
  std::printf("quiet: %s at %.1f ms; %llu bytes, %llu data messages, %zu lost, %zu cut\n",
              reached ? "no byte for the quiet time" : "not reached by the deadline", msSince(start_),
              static_cast<unsigned long long>(totals_.bytes),
              static_cast<unsigned long long>(totals_.messages), totals_.lost, totals_.cut);
  // From the first connect to the last byte read: when the server went quiet, as the
  // readers see it (a parked reader sees it up to a read period late).
  if (reached) result("quiet_ms", msSince(start_, totals_.lastByte));
  result("arrival_messages", static_cast<double>(totals_.messages));
  return reached;
}

void LoadRun::reportArrivalServer(std::optional<double> cpuBefore) {
  if (!probe_.active()) return;
  reportCpu("arrival_cpu_us_per_msg", cpuBefore, probe_.cpuSeconds(), totals_.messages);
  if (const auto rss = probe_.rssKiB(); rss && readersAlive() > 0) {
    result("rss_after_arrival_kib", static_cast<double>(*rss));
    result("arrival_kib_per_conn",
           static_cast<double>(*rss - *rssBefore_) / static_cast<double>(readersAlive()));
  }
  std::fflush(stdout);
}

// Once the server is quiet every reader still open should hold the last board it sent.
// That board is taken to be the one most readers hold; a reader with any other, or with
// none, is a mismatch.
void LoadRun::reportFinalBoards() {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> holders;  // (size, digest)
  std::size_t open = 0;
  for (std::size_t i = 0; i < options_.connections; ++i) {
    const Conn& c = conns_[i];
    if (c.stage != Stage::Open) continue;
    ++open;
    ++holders[{c.lastBoardSize, c.lastBoardSize > 0 ? c.lastBoard : 0}];
  }
  const auto most = std::max_element(holders.begin(), holders.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::size_t same = most == holders.end() || most->first.first == 0 ? 0 : most->second;
  const std::uint64_t bytes = most == holders.end() ? 0 : most->first.first;
  std::printf("final board: %zu of %zu open connections hold the same last board (%llu bytes), %zu differ\n",
              same, open, static_cast<unsigned long long>(bytes), open - same);
  result("final_board_holders", static_cast<double>(same));
  result("final_board_mismatch", static_cast<double>(open - same));
  result("final_board_bytes", static_cast<double>(bytes));
}

int LoadRun::finish(int status) {
  result("cut", static_cast<double>(totals_.cut));
  for (Conn& c : conns_) closeConn(c);
  ::close(epfd_);
  std::fflush(stdout);
  return status;
}

// Holds the connections open and reads the server's memory once a second; the last
// reading, less the one before any connection, is the cost of the idle connections.
int LoadRun::runIdle() {
  const std::uint64_t before = totals_.bytes;
  const auto holdStart = Clock::now();
  const auto holdEnd = holdStart + seconds(options_.holdSeconds);
  std::printf("idle: holding %zu connections for %.0f s\n", readersAlive(), options_.holdSeconds);
  std::fflush(stdout);
  std::optional<long> rss;
  auto nextSample = holdStart + std::chrono::seconds(1);
  while (Clock::now() < holdEnd && !pastDeadline()) {
    pumpUntil(std::min(nextSample, holdEnd));
    if (Clock::now() < nextSample) continue;
    // The sample time moves on without a server to sample too, or the hold would stop reading.
    nextSample += std::chrono::seconds(1);
    if (!probe_.active()) continue;
    rss = probe_.rssKiB();
    if (rss) std::printf("idle: server VmRSS %ld kB at +%.0f s\n", *rss, msSince(holdStart) / 1000);
  }
  std::printf("idle: done; %llu bytes arrived while idle, %zu lost\n",
              static_cast<unsigned long long>(totals_.bytes - before), totals_.lost);
  result("idle_connections", static_cast<double>(readersAlive()));
  if (probe_.active()) {
    if (const auto last = probe_.rssKiB()) rss = last;
    if (rss && rssBefore_ && readersAlive() > 0) {
      result("rss_idle_kib", static_cast<double>(*rss));
      result("idle_kib_per_conn",
             static_cast<double>(*rss - *rssBefore_) / static_cast<double>(readersAlive()));
    }
  }
  return 0;
}

int LoadRun::runJoin() {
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
  while (totals_.greenSeen + totals_.lost < ready_ && !pastDeadline()) pump(10);
  const double ms = msSince(sent);
  std::printf("join: %zu/%zu connections saw the green chunk %.2f ms after the join was sent (%zu lost)\n",
              totals_.greenSeen, ready_, ms, totals_.lost);
  result("join_board_all_ms", ms);
  return totals_.greenSeen < ready_ ? 2 : 0;
}

// The driver connects and disconnects in turn, from the readers' own address, so the
// board stays the same and every broadcast is one more chunks message to each reader.
// Each broadcast is caused only after the previous one has reached every reader and a
// gap has passed, so each is timed on its own.
int LoadRun::runFanout() {
  for (std::size_t i = 0; i < options_.connections; ++i) conns_[i].boards = 0;
  std::vector<Broadcast> casts(options_.broadcasts);
  Conn& driver = conns_[driverIndex()];
  const auto cpuBefore = probe_.active() ? probe_.cpuSeconds() : std::nullopt;
  const std::uint64_t messagesBefore = totals_.messages;
  const auto phaseStart = Clock::now();
  auto lastDone = phaseStart;
  std::size_t done = 0;
  std::printf("fanout: %zu readers, %zu broadcasts, %.0f ms apart\n", readersAlive(), casts.size(),
              options_.gapMs);
  std::fflush(stdout);

  for (std::size_t i = 0; i < casts.size(); ++i) {
    Broadcast& b = casts[i];
    b.connect = i % 2 == 0;
    pumpUntil(lastDone + seconds(options_.gapMs / 1000));
    if (pastDeadline()) break;
    current_ = &b;
    fanoutTarget_ = static_cast<std::uint32_t>(i + 1);
    if (b.connect) {
      driver = Conn{};
      openConn(driverIndex(), false);
    } else {
      driver.expectEnd = true;
      b.cause = Clock::now();
      b.causeSet = true;
      // A half close rather than close(): the server sees the end of the stream, not a
      // reset, and the driver reads what the server still sends until it closes.
      ::shutdown(driver.fd, SHUT_WR);
    }
    const auto driverDone = [&] {
      return b.connect ? driver.gotInitial && driver.boards >= 1 : driver.stage == Stage::Closed;
    };
    while (!pastDeadline() && !driverFailed_ && !(b.readersDone >= readersAlive() && driverDone())) {
      pump(10);
    }
    current_ = nullptr;
    if (pastDeadline() || driverFailed_) break;
    lastDone = Clock::now();
    ++done;
  }
  const auto cpuAfter = probe_.active() ? probe_.cpuSeconds() : std::nullopt;
  const std::uint64_t messages = totals_.messages - messagesBefore;

  std::vector<double> first, last, connectLast, disconnectLast;
  for (std::size_t i = 0; i < done; ++i) {
    const Broadcast& b = casts[i];
    first.push_back(msSince(b.cause, b.first));
    last.push_back(msSince(b.cause, b.last));
    (b.connect ? connectLast : disconnectLast).push_back(last.back());
  }
  std::printf("fanout: %zu/%zu broadcasts reached all %zu readers in %.1f ms; %llu messages, %zu lost\n",
              done, casts.size(), readersAlive(), msSince(phaseStart),
              static_cast<unsigned long long>(messages), totals_.lost);
  std::printf("fanout: first reader p50 %.3f ms p99 %.3f ms; last reader p50 %.3f ms p99 %.3f ms\n",
              percentile(first, 50), percentile(first, 99), percentile(last, 50), percentile(last, 99));
  std::printf("fanout: last reader p50 %.3f ms after a connect, %.3f ms after a disconnect\n",
              percentile(connectLast, 50), percentile(disconnectLast, 50));
  if (unexpectedBoards_ > 0) {
    std::printf("fanout: %zu chunks messages beyond the broadcasts caused; the figures are unsound\n",
                unexpectedBoards_);
  }
  result("fanout_readers", static_cast<double>(readersAlive()));
  result("fanout_broadcasts", static_cast<double>(done));
  resultPercentiles("fanout_first", first);
  resultPercentiles("fanout_last", last);
  result("fanout_connect_last_p50_ms", percentile(connectLast, 50));
  result("fanout_disconnect_last_p50_ms", percentile(disconnectLast, 50));
  result("fanout_messages", static_cast<double>(messages));
  reportCpu("fanout_cpu_us_per_msg", cpuBefore, cpuAfter, messages);
  return done == casts.size() && unexpectedBoards_ == 0 ? 0 : 2;
}

// Player k sends its join once player k-1 has its acknowledgement. The board of join k
// is the first chunks message with k+1 green chunks (chunks turn green in list order
// and stay green for 20 s, longer than the phase lasts).
int LoadRun::runJoins() {
  if (totals_.initialShowedGreen) {
    std::printf("joins: the board already had a green chunk; restart the server first\n");
    return 2;
  }
  if (ready_ != options_.connections || totals_.lost > 0) {
    std::printf("joins: not every player is connected\n");
    return 2;
  }
  const std::size_t players = ready_;
  reachedGreen_.assign(players, 0);
  boardAllAt_.assign(players, Clock::time_point{});
  countingGreens_ = true;
  std::vector<Clock::time_point> sentAt(players);
  std::vector<double> ackMs;
  const auto cpuBefore = probe_.active() ? probe_.cpuSeconds() : std::nullopt;
  const std::uint64_t messagesBefore = totals_.messages;
  const auto phaseStart = Clock::now();
  auto lastAck = phaseStart;

  for (std::size_t k = 0; k < players; ++k) {
    Conn& c = conns_[k];
    sentAt[k] = Clock::now();
    if (c.stage != Stage::Open || !sendJoin(c)) {
      std::printf("joins: could not send the join request of player %zu\n", k);
      return 2;
    }
    watched_ = &c;
    while (c.acks == 0 && c.refusals == 0 && totals_.unlocks == 0 && c.stage == Stage::Open &&
           !pastDeadline()) {
      pump(10);
    }
    watched_ = nullptr;
    if (c.acks == 0) {
      std::printf("joins: player %zu got no acknowledgement (%s)\n", k,
                  c.refusals > 0         ? "refused"
                  : totals_.unlocks > 0  ? "the board unlocked; raise MIN_CLIENTS above the players"
                  : c.stage != Stage::Open ? "connection lost"
                                           : "timeout");
      return 2;
    }
    lastAck = Clock::now();
    ackMs.push_back(msSince(sentAt[k], lastAck));
  }
  // The last boards may still be on their way to some players.
  while (!pastDeadline() && boardAllAt_.back() == Clock::time_point{}) pump(10);
  const auto cpuAfter = probe_.active() ? probe_.cpuSeconds() : std::nullopt;
  const std::uint64_t messages = totals_.messages - messagesBefore;

  std::vector<double> boardMs;
  for (std::size_t k = 0; k < players; ++k) {
    if (boardAllAt_[k] != Clock::time_point{}) boardMs.push_back(msSince(sentAt[k], boardAllAt_[k]));
  }
  const double joinSeconds = msSince(phaseStart, lastAck) / 1000;
  std::printf("joins: %zu players joined in turn in %.1f ms (%.1f joins/s); %zu/%zu boards reached all\n",
              players, joinSeconds * 1000, static_cast<double>(players) / joinSeconds,
              boardMs.size(), players);
  std::printf("joins: acknowledgement p50 %.3f ms p99 %.3f ms; board to all p50 %.3f ms p99 %.3f ms\n",
              percentile(ackMs, 50), percentile(ackMs, 99), percentile(boardMs, 50),
              percentile(boardMs, 99));
  if (msSince(phaseStart) > 18000) {
    std::printf("joins: the phase outlasted a join's 20 ticks; the first chunks may have expired\n");
  }
  result("joins_players", static_cast<double>(players));
  result("joins_per_s", static_cast<double>(players) / joinSeconds);
  resultPercentiles("joins_ack", ackMs);
  resultPercentiles("joins_board_all", boardMs);
  result("joins_messages", static_cast<double>(messages));
  reportCpu("joins_cpu_us_per_msg", cpuBefore, cpuAfter, messages);
  return boardMs.size() == players ? 0 : 2;
}

// The tool's own CPU time, to show that the server, not the tool, sets the pace.
double toolCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// The players hold what they have for --hold seconds after the last arrival and keep
// playing; then the boards of the hold are given a little longer to reach everyone,
// and the final board of the arrival as long as the timeout allows.
int LoadRun::runEvent(std::optional<double> cpuBefore) {
  const auto arrived = Clock::now();
  beginEventTracking(arrived);
  const std::uint64_t bytesAtArrival = totals_.bytes;
  std::printf("event: %u players arrived (%zu prompt); holding for %.0f s\n", eventPlayers_, promptOpen_,
              options_.holdSeconds);
  std::fflush(stdout);
  pumpUntil(arrived + seconds(options_.holdSeconds));
  const double runSeconds = msSince(start_) / 1000;
  const double holdSeconds = msSince(arrived) / 1000;
  std::optional<double> serverCpu;
  if (const auto cpuAfter = probe_.active() ? probe_.cpuSeconds() : std::nullopt; cpuAfter && cpuBefore) {
    serverCpu = *cpuAfter - *cpuBefore;
  }
  const double toolCpu = toolCpuSeconds();
  const double players = static_cast<double>(options_.connections);
  std::printf("event: %.3g bytes in %.1f s (%.3g bytes/player/s), %.3g in the hold of %.1f s (%.3g bytes/player/s)\n",
              static_cast<double>(totals_.bytes), runSeconds, static_cast<double>(totals_.bytes) / players / runSeconds,
              static_cast<double>(totals_.bytes - bytesAtArrival), holdSeconds,
              static_cast<double>(totals_.bytes - bytesAtArrival) / players / holdSeconds);
  result("event_wire_bytes", static_cast<double>(totals_.bytes));
  result("event_wire_bytes_per_player_s", static_cast<double>(totals_.bytes) / players / runSeconds);
  result("event_hold_wire_bytes_per_player_s", static_cast<double>(totals_.bytes - bytesAtArrival) / players / holdSeconds);
  result("event_run_s", runSeconds);
  result("event_tool_cpu_s", toolCpu);
  if (serverCpu) {
    std::printf("event: server CPU %.2f s, the tool's %.2f s\n", *serverCpu, toolCpu);
    result("event_server_cpu_s", *serverCpu);
  }
  if (const auto peak = probe_.active() ? probe_.peakRssKiB() : std::nullopt) {
    result("event_server_peak_rss_kib", static_cast<double>(*peak));
  }
  const BoardCoverage::Board lastOfHold = coverage_.newest();
  const auto graceEnd = Clock::now() + seconds(EVENT_GRACE_SECONDS);
  while (!pastDeadline() &&
         (!arrivalBoardAllAt_ || (coverage_.passedByAll() < lastOfHold && Clock::now() < graceEnd))) {
    pump(10);
  }
  return reportEvent(arrived, lastOfHold);
}

// From the last arrival on, every prompt reader still open is followed.
void LoadRun::beginEventTracking(Clock::time_point arrived) {
  std::vector<BoardCoverage::Board> levels;
  std::uint32_t players = 0;
  for (std::size_t i = 0; i < options_.connections; ++i) {
    const Conn& c = conns_[i];
    if (c.stage != Stage::Open) continue;
    ++players;
    if (!c.slow) levels.push_back(c.level);
  }
  promptOpen_ = levels.size();
  eventPlayers_ = players;
  arrivalTarget_ = players;
  coverage_.beginTracking(levels, arrived);
  for (std::size_t i = 0; i < options_.connections; ++i) {
    Conn& c = conns_[i];
    if (c.stage == Stage::Open && !c.slow) countArrivalBoard(c);
  }
  if (arrivalBoardHolders_ >= promptOpen_) arrivalBoardAllAt_ = arrived;
}

int LoadRun::reportEvent(Clock::time_point arrived, BoardCoverage::Board lastOfHold) {
  result("event_players", eventPlayers_);
  result("event_prompt_players", static_cast<double>(promptOpen_));
  result("event_joins_sent", static_cast<double>(totals_.joinsSent));
  result("event_unlocks", static_cast<double>(totals_.unlocks));
  if (options_.deflate) result("deflate_agreed", static_cast<double>(totals_.deflateAgreed));
  if (arrivalBoardAllAt_) {
    std::printf("event: every prompt player held the final board of the arrival %.1f ms after it\n",
                msSince(arrived, *arrivalBoardAllAt_));
    result("event_final_board_all_ms", msSince(arrived, *arrivalBoardAllAt_));
  } else {
    std::printf("event: %zu of %zu prompt players held the final board of the arrival by the timeout\n",
                arrivalBoardHolders_, promptOpen_);
  }
  reportEventChanges(arrived, lastOfHold);
  reportSlowReaders();
  reportEventCuts();
  if (totals_.unlocks > 0) std::printf("event: the board unlocked; raise MIN_CLIENTS above the players\n");
  return arrivalBoardAllAt_ && totals_.lost == 0 ? 0 : 2;
}

// Each board first held after the last arrival and before the hold's end: from the
// first prompt reader holding it to the last one holding it or a newer one.
void LoadRun::reportEventChanges(Clock::time_point arrived, BoardCoverage::Board lastOfHold) {
  std::vector<double> allMs;
  std::size_t unfinished = 0;
  for (BoardCoverage::Board b = 1; b <= lastOfHold; ++b) {
    const auto first = coverage_.firstHeld(b);
    if (first < arrived) continue;
    if (const auto all = coverage_.passedByAllAt(b)) {
      allMs.push_back(msSince(first, *all));
    } else {
      ++unfinished;
    }
  }
  std::printf("event: %zu boards after the arrival reached every prompt player, p50 %.1f ms p99 %.1f ms; %zu did not\n",
              allMs.size(), percentile(allMs, 50), percentile(allMs, 99), unfinished);
  result("event_changes", static_cast<double>(allMs.size()));
  result("event_changes_unfinished", static_cast<double>(unfinished));
  resultPercentiles("event_change_all", allMs);
}

// How old a slow reader's board is when it has finished it, and whether the throttle
// held: the fastest slow reader's bytes a second since its handshake.
void LoadRun::reportSlowReaders() {
  std::size_t slow = 0;
  double fastest = 0, total = 0;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < options_.connections; ++i) {
    const Conn& c = conns_[i];
    if (!c.slow || c.openAt == Clock::time_point{}) continue;
    ++slow;
    const double rate = static_cast<double>(c.slowBytes) / (msSince(c.openAt, now) / 1000);
    fastest = std::max(fastest, rate);
    total += rate;
  }
  result("event_slow_players", static_cast<double>(slow));
  if (slow == 0) return;
  std::printf("event: slow readers took %.0f bytes/s on average, the fastest %.0f (throttle %.0f)\n",
              total / static_cast<double>(slow), fastest, options_.slowRate);
  std::printf("event: %zu boards finished by slow readers, age p50 %.1f ms p99 %.1f ms max %.1f ms; %zu unknown\n",
              slowAgesMs_.size(), percentile(slowAgesMs_, 50), percentile(slowAgesMs_, 99),
              percentile(slowAgesMs_, 100), slowUnknownBoards_);
  result("event_slow_rate_mean", total / static_cast<double>(slow));
  result("event_slow_rate_max", fastest);
  result("event_slow_boards", static_cast<double>(slowAgesMs_.size()));
  result("event_slow_unknown_boards", static_cast<double>(slowUnknownBoards_));
  resultPercentiles("event_slow_age", slowAgesMs_);
  result("event_slow_age_max_ms", percentile(slowAgesMs_, 100));
}

void LoadRun::reportEventCuts() {
  const std::size_t cutPrompt = totals_.cut - totals_.cutUnarrived - totals_.cutSlow;
  const std::size_t lostPrompt = totals_.lost - totals_.lostSlow;
  std::printf("event: connections cut by the server after arriving: %zu prompt, %zu slow; lost otherwise: %zu prompt, "
              "%zu slow; %zu never arrived (%zu of them cut)\n",
              cutPrompt, totals_.cutSlow, lostPrompt - cutPrompt, totals_.lostSlow - totals_.cutSlow, totals_.failed,
              totals_.cutUnarrived);
  result("cut_prompt", static_cast<double>(cutPrompt));
  result("cut_slow", static_cast<double>(totals_.cutSlow));
  result("cut_before_arrival", static_cast<double>(totals_.cutUnarrived));
  result("lost_prompt", static_cast<double>(lostPrompt));
  result("lost_slow", static_cast<double>(totals_.lostSlow));
  result("failed", static_cast<double>(totals_.failed));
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
      "usage: ws_load [--connections=N] [--mode=connect|idle|join|fanout|joins|event]\n"
      "               [--hold=SECONDS] [--broadcasts=B] [--gap-ms=MS] [--server-pid=PID]\n"
      "               [--distinct-sources] [--window=N] [--pause-us=US] [--quiet-ms=MS]\n"
      "               [--arrival-limit=SECONDS] [--timeout=SECONDS] [--read-every-ms=MS]\n"
      "               [--target=127.x.y.z] [--port=PORT] [--namespace-target] [--deflate]\n"
      "               [--rate=R] [--slow-share=S] [--slow-rate=BYTES]\n"
      "  --read-every-ms: each reader takes what has arrived once every MS ms after its\n"
      "          handshake (not with fanout or joins, which time prompt readers)\n"
      "  connect with --distinct-sources: also whether every reader ends with one board\n"
      "  fanout: N readers, then B board broadcasts caused by a driver connection that\n"
      "          connects and disconnects in turn, GAP ms after the last one arrived\n"
      "  joins:  N players, each from its own source address, join one after another\n"
      "  event:  N players from their own addresses arrive (at R a second, or at once)\n"
      "          and keep joining for --hold seconds; a share S (0.1) read at BYTES/s\n"
      "          (125000)\n"
      "  --deflate: offer permessage-deflate with no context takeover\n",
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
      else if (value == "fanout") o.mode = Mode::Fanout;
      else if (value == "joins") o.mode = Mode::Joins;
      else if (value == "event") o.mode = Mode::Event;
      else return false;
    } else if (name == "--hold") {
      o.holdSeconds = std::strtod(value.c_str(), nullptr);
    } else if (name == "--broadcasts") {
      o.broadcasts = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "--gap-ms") {
      o.gapMs = std::strtod(value.c_str(), nullptr);
    } else if (name == "--server-pid") {
      o.serverPid = std::strtol(value.c_str(), nullptr, 10);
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
    } else if (name == "--read-every-ms") {
      o.readEveryMs = std::strtod(value.c_str(), nullptr);
    } else if (name == "--rate") {
      o.rate = std::strtod(value.c_str(), nullptr);
    } else if (name == "--slow-share") {
      o.slowShare = std::strtod(value.c_str(), nullptr);
    } else if (name == "--slow-rate") {
      o.slowRate = std::strtod(value.c_str(), nullptr);
    } else if (name == "--deflate") {
      o.deflate = true;
    } else if (name == "--target") {
      o.target = value;
    } else if (name == "--namespace-target") {
      o.namespaceTarget = true;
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
  if (!isLoopback(options.target) && !options.namespaceTarget) {
    std::fputs("ws_load: --target must be an IPv4 loopback address (127.0.0.0/8), or a server's\n"
               "         address in another network namespace with --namespace-target\n", stderr);
    return 1;
  }
  // A join is made per client ID, so every player needs an address of its own.
  if (options.mode == Mode::Joins || options.mode == Mode::Event) options.distinctSources = true;
  if (options.distinctSources && options.connections > 254 * 255) {
    std::fputs("ws_load: --distinct-sources allows at most 64770 connections\n", stderr);
    return 1;
  }
  if (options.mode == Mode::Fanout && options.broadcasts == 0) {
    usage();
    return 1;
  }
  if (options.readEveryMs < 0 ||
      (options.readEveryMs > 0 &&
       (options.mode == Mode::Fanout || options.mode == Mode::Joins || options.mode == Mode::Event))) {
    usage();
    return 1;
  }
  if (options.slowShare < 0 || options.slowShare > 1 || options.slowRate <= 0 || options.rate < 0) {
    usage();
    return 1;
  }
  raiseFileLimit();
  // Results go to a pipe in the scripts; a line at a time keeps them in step with stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  LoadRun run(options);
  return run.run();
}
