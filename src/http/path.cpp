/*
 * Takes request targets apart, decodes and normalises paths, and escapes paths and queries for
 * output. Decoding has to come before cleaning, or a ".." spelled "%2e%2e" would pass cleanPath as
 * an ordinary segment. percentDecode and cleanPath clear their output first, so their input must
 * not view that same string; the append functions add to what is there.
 */
#include "http/path.h"

#include <array>

#include "text/ascii.h"

namespace {

// Bytes that may stand unescaped in a path segment: RFC 3986 unreserved characters
// and the sub-delimiters, minus "&" and "'" which would need HTML escaping in a link.
constexpr std::array<bool, 256> segmentSafe = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("-._~!$()*+,;=@")) t[c] = true;
  return t;
}();

void appendEscaped(std::string& out, std::string_view s, bool keepSlashAndColon) {
  for (char ch : s) {
    // A plain char may be negative, which would index outside the table.
    auto c = static_cast<unsigned char>(ch);
    if (segmentSafe[c] || (keepSlashAndColon && (c == '/' || c == ':'))) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      appendHexByte(out, c);
    }
  }
}

}  // namespace

std::optional<RequestTarget> splitTarget(std::string_view target) {
  std::string_view rest;
  if (!target.empty() && target.front() == '/') {
    rest = target;
  } else {
    std::size_t schemeLen = 0;
    if (startsWithIgnoringAsciiCase(target, "http://")) schemeLen = 7;
    else if (startsWithIgnoringAsciiCase(target, "https://")) schemeLen = 8;
    else return std::nullopt;
    std::string_view afterScheme = target.substr(schemeLen);
    std::size_t end = afterScheme.find_first_of("/?");
    if (end == 0) return std::nullopt;  // no authority
    rest = end == std::string_view::npos ? std::string_view{} : afterScheme.substr(end);
  }
  RequestTarget t;
  std::size_t q = rest.find('?');
  t.path = rest.substr(0, q);
  if (q != std::string_view::npos) t.query = rest.substr(q + 1);
  if (t.path.empty()) t.path = "/";
  return t;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must exist: "%41" has i + 2 = 2 below its size of 3, while "%4" fails here. On
    // failure `out` holds the part decoded so far.
    if (i + 2 >= in.size()) return false;
    int hi = hexDigitValue(in[i + 1]);
    int lo = hexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Between segments `out` starts and ends with a slash, so a segment can be appended or dropped
// without looking at its neighbours. For "/a/b/../c" it grows to "/a/b/", shrinks to "/a/", then
// becomes "/a/c/" and loses the final slash at the end.
void cleanPath(std::string_view path, std::string& out) {
  out.clear();
  out.reserve(path.size() + 1);
  out.push_back('/');
  bool endsAsDirectory = false;
  std::size_t i = 0;
  // Every segment is visited, the empty one after a closing slash included.
  for (;;) {
    std::size_t slash = path.find('/', i);
    std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg.empty() || seg == ".") {
      endsAsDirectory = true;
    } else if (seg == "..") {
      endsAsDirectory = true;
      // Drop the last written segment; at the root there is nothing above to go to.
      if (out.size() > 1) {
        // The closing slash goes first so that rfind meets the one before the segment: "/a/b/"
        // becomes "/a/b", then "/a/".
        out.pop_back();
        out.erase(out.rfind('/') + 1);
      }
    } else {
      endsAsDirectory = false;
      out.append(seg);
      out.push_back('/');
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  if (!endsAsDirectory && out.size() > 1) out.pop_back();
}

std::string cleanPath(std::string_view path) {
  std::string out;
  cleanPath(path, out);
  return out;
}

// Expects a decoded path: "%" is itself escaped, so "%20" would come out as "%2520".
void appendEscapedPath(std::string& out, std::string_view path) {
  appendEscaped(out, path, true);
}

void appendEscapedSegment(std::string& out, std::string_view segment) {
  appendEscaped(out, segment, false);
}

void appendQuery(std::string& out, std::string_view query) {
  if (query.empty()) return;
  out.push_back('?');
  for (char ch : query) {
    auto c = static_cast<unsigned char>(ch);
    // "%" passes unchanged, so escapes the client sent are not escaped twice.
    if (c > 0x20 && c != 0x7F) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      appendHexByte(out, c);
    }
  }
}
