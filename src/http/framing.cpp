/*
 * Judges from the Transfer-Encoding fields whether a request body has a certain end, noting where
 * "chunked" stands among the codings.
 */
#include "http/framing.h"

#include "text/ascii.h"
#include "text/comma_list.h"

namespace http = boost::beast::http;

unsigned framingRefusal(const http::request_header<>& req) {
  auto [field, end] = req.equal_range(http::field::transfer_encoding);
  if (field == end) return 0;
  if (req.count(http::field::content_length) > 0 || req.version() < 11) return 400;
  // The codings of every Transfer-Encoding field, in order, as one list.
  std::size_t codings = 0;
  bool lastIsChunked = false;
  bool chunkedBeforeLast = false;
  for (; field != end; ++field) {
    CommaList items(field->value());
    while (const auto item = items.next()) {
      if (item->empty()) continue;
      ++codings;
      // Runs before `lastIsChunked` takes the new item, so it catches a "chunked" that something
      // follows: "chunked, gzip, chunked" gives 400, "gzip, chunked" 501.
      chunkedBeforeLast = chunkedBeforeLast || lastIsChunked;
      lastIsChunked = equalsIgnoringAsciiCase(*item, "chunked");
    }
  }
  if (!lastIsChunked || chunkedBeforeLast) return 400;
  return codings > 1 ? 501 : 0;
}
