// libFuzzer target: the HTTP front, from request bytes to the decisions made on them.
//
// The input ends in eight bytes that give a file size; the rest is read by Beast's
// request parser with the server's header limit, as a connection reads it. A request
// whose header parses then goes through what the server does with its fields: routing
// with path cleaning, the conditional fields, the Range field against the file size, and
// the WebSocket handshake checks. Nothing may crash, and a few properties are checked:
// - a served path is clean: rooted, no empty, "." or ".." segment, cleaning it again
//   changes nothing, and escaping then decoding it gives it back;
// - a redirect's Location is safe in a header line, and following it arrives at a
//   served path (or the WebSocket endpoint): no redirect loops;
// - ranges lie within the file, add up to no more than it, and are never empty;
// - a date that parses comes back the same through the server's own date format;
// - only GET and HEAD are ever told "not modified";
// - an accepted handshake is a GET with a well-formed key and the matching accept value;
// - a request whose framing is not refused has one body length, and it is the one the
//   parser reads: chunked exactly when a Transfer-Encoding was sent, never beside a
//   Content-Length, never in HTTP/1.0;
// - merged ranges are disjoint, at least RANGE_MERGE_GAP apart, and no more than
//   MAX_RANGE_PARTS.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/conditional.h"
#include "http/date.h"
#include "http/framing.h"
#include "http/path.h"
#include "http/range.h"
#include "http/router.h"
#include "websocket/handshake.h"

namespace http = boost::beast::http;

#include "check.h"

namespace {

// The header limit the server sets on every request.
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;
// 9999-12-31 23:59:60 reads as the first second of year 10000, which the four-digit
// date format cannot write.
constexpr std::int64_t FIRST_SECOND_OF_YEAR_10000 = 253402300800;

std::optional<std::string_view> field(const http::fields& fields, http::field name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->value();
}

std::vector<std::string_view> allValues(const http::fields& fields, http::field name) {
  std::vector<std::string_view> out;
  for (auto [it, end] = fields.equal_range(name); it != end; ++it) out.push_back(it->value());
  return out;
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find("//") != std::string_view::npos) return false;
  // Segments between slashes; a closing slash leaves an empty last one, which is fine.
  for (std::size_t from = 1; from < path.size();) {
    const std::size_t slash = path.find('/', from);
    const std::string_view segment = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return true;
}

void checkRoute(std::string_view target, bool isConnect) {
  Route route;
  ::route(target, isConnect, route);
  switch (route.kind) {
    case RouteKind::BadRequest:
      break;
    case RouteKind::WebSocket:
      CHECK(route.path == "/ws");
      break;
    case RouteKind::Static: {
      CHECK(isCleanPath(route.path));
      CHECK(route.path.find('\0') == std::string::npos);
      CHECK(cleanPath(route.path) == route.path);
      std::string escaped;
      appendEscapedPath(escaped, route.path);
      std::string decoded;
      CHECK(percentDecode(escaped, decoded));
      CHECK(decoded == route.path);
      break;
    }
    case RouteKind::Redirect: {
      CHECK(!isConnect);
      CHECK(isCleanPath(route.path));
      CHECK(!route.location.empty() && route.location.front() == '/');
      for (unsigned char c : route.location) CHECK(c > 0x20 && c != 0x7F);
      Route again;
      ::route(route.location, false, again);
      CHECK(again.kind == RouteKind::Static || again.kind == RouteKind::WebSocket);
      CHECK(again.path == route.path);
      break;
    }
  }
}

void checkRanges(std::string_view header, std::uint64_t size) {
  std::vector<ByteRange> ranges;
  const RangeOutcome outcome = parseRange(header, size, ranges);
  if (outcome != RangeOutcome::Partial) {
    CHECK(ranges.empty());
    return;
  }
  CHECK(!ranges.empty());
  CHECK(ranges.size() <= MAX_RANGE_PARTS);
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    CHECK(r.length > 0);
    CHECK(r.first < size);
    CHECK(r.length <= size - r.first);
    total += r.length;  // each is at most size, and the total is checked as it grows
    CHECK(total <= size);
  }
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::uint64_t end = sorted[i - 1].first + sorted[i - 1].length;
    CHECK(sorted[i].first >= end && sorted[i].first - end >= RANGE_MERGE_GAP);
  }
}

void checkFraming(const http::request_parser<http::empty_body>& parser) {
  const auto& req = parser.get();
  const unsigned refusal = framingRefusal(req);
  const bool coded = req.count(http::field::transfer_encoding) > 0;
  if (refusal != 0) {
    CHECK(coded);
    CHECK(refusal == 400 || refusal == 501);
    return;
  }
  CHECK(parser.chunked() == coded);
  if (coded) {
    CHECK(req.count(http::field::content_length) == 0);
    CHECK(!parser.content_length());
    CHECK(req.version() == 11);
  }
}

void checkDate(std::optional<std::string_view> value) {
  if (!value) return;
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }(*value);
  const auto date = parseHttpDate(trimmed);
  if (!date || *date >= FIRST_SECOND_OF_YEAR_10000) return;
  CHECK(parseHttpDate(httpDate(*date)) == date);
}

// 16 bytes in Base64: 21 digits, one whose low four bits are spare, and "==".
bool isBase64OfSixteenBytes(std::string_view key) {
  static constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || !key.ends_with("==")) return false;
  return key.substr(0, 22).find_first_not_of(DIGITS) == std::string_view::npos;
}

void checkHandshakeFields(const http::request_header<>& req) {
  HandshakeRequest handshake;
  handshake.method = req.method_string();
  handshake.connection = allValues(req, http::field::connection);
  handshake.upgrade = allValues(req, http::field::upgrade);
  handshake.version = allValues(req, http::field::sec_websocket_version);
  handshake.origin = field(req, http::field::origin);
  handshake.host = field(req, http::field::host).value_or("");
  handshake.key = field(req, http::field::sec_websocket_key);
  const HandshakeCheck check = checkHandshake(handshake);
  if (check.status == 0) {
    CHECK(handshake.method == "GET");
    CHECK(handshake.key && isBase64OfSixteenBytes(*handshake.key));
    CHECK(check.acceptKey.size() == 28 && check.acceptKey == computeAcceptKey(*handshake.key));
    CHECK(isSameOrigin(handshake.origin, handshake.host));
    CHECK(check.description.empty());
    return;
  }
  CHECK(check.status == 400 || check.status == 403 || check.status == 405);
  CHECK(!check.description.empty());
  const std::string response = refusalResponse(check.status);
  CHECK(response.starts_with("HTTP/1.1 " + std::to_string(check.status) + " "));
  const std::size_t bodyAt = response.find("\r\n\r\n");
  CHECK(bodyAt != std::string::npos);
  const std::string length = "Content-Length: " + std::to_string(response.size() - bodyAt - 4) + "\r\n";
  CHECK(response.find(length) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t fileSize = 0;
  if (size >= 8) {
    std::memcpy(&fileSize, data + size - 8, 8);
    size -= 8;
    // Mostly small files, where ranges overlap the end often; now and then a huge one.
    if ((fileSize >> 63) == 0) fileSize %= 4096;
  }

  http::request_parser<http::empty_body> parser;
  parser.header_limit(HEADER_LIMIT);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!parser.is_header_done()) return 0;
  const auto& req = parser.get();

  checkFraming(parser);
  checkRoute(req.target(), req.method() == http::verb::connect);

  const ConditionalHeaders conditions{field(req, http::field::if_match), field(req, http::field::if_none_match),
                                      field(req, http::field::if_modified_since),
                                      field(req, http::field::if_unmodified_since)};
  const auto ifRange = field(req, http::field::if_range);
  for (std::int64_t lastModified : {std::int64_t{0}, std::int64_t{784111777}, static_cast<std::int64_t>(fileSize)}) {
    (void)evaluatePreconditions(conditions, true, lastModified);
    // "Not modified" is an answer to GET and HEAD only.
    CHECK(evaluatePreconditions(conditions, false, lastModified) != Precondition::NotModified);
    (void)ifRangeAllows(ifRange, lastModified);
  }
  checkDate(conditions.ifModifiedSince);
  checkDate(conditions.ifUnmodifiedSince);
  checkDate(ifRange);

  if (const auto range = field(req, http::field::range)) {
    checkRanges(*range, fileSize);
    checkRanges(*range, 0);
  }

  checkHandshakeFields(req);
  return 0;
}
