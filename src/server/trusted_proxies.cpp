#include "server/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

struct Address {
  bool isV4 = false;
  std::array<std::uint8_t, 16> bytes{};
};

constexpr std::array<std::uint8_t, 12> v4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool isV4Mapped(const Address& a) {
  return !a.isV4 && std::equal(v4MappedPrefix.begin(), v4MappedPrefix.end(), a.bytes.begin());
}

Address unmapV4(const Address& a) {
  Address v4{.isV4 = true};
  std::copy_n(a.bytes.begin() + 12, 4, v4.bytes.begin());
  return v4;
}

// Strict textual forms only: inet_pton takes no zone, no octal or shortened IPv4.
std::optional<Address> parseAddress(std::string_view text) {
  const std::string s(text);
  Address a;
  a.isV4 = text.find(':') == std::string_view::npos;
  if (::inet_pton(a.isV4 ? AF_INET : AF_INET6, s.c_str(), a.bytes.data()) != 1) return {};
  return a;
}

std::string_view trimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Entries end up in a log line: keep that line one line of printable text.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out.append(hex);
    }
  }
  out.push_back('"');
  return out;
}

bool prefixMatches(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                   unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::variant<TrustedProxies, std::string> TrustedProxies::parse(std::string_view list) {
  TrustedProxies result;
  if (trimBlanks(list).empty()) return result;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = list.find(',', pos);
    const std::string_view raw =
        list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    const std::string_view entry = trimBlanks(raw);
    auto error = [&] {
      return "malformed entry " + quoted(entry) + " (expected an IP address or a CIDR range)";
    };

    const std::size_t slash = entry.find('/');
    const auto address = parseAddress(entry.substr(0, slash));
    if (!address) return error();
    Range range{
        .isV4 = address->isV4, .bytes = address->bytes, .prefix = address->isV4 ? 32u : 128u};
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      if (digits.empty() || digits.size() > 3) return error();
      unsigned prefix = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return error();
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
      }
      if (prefix > range.prefix) return error();
      range.prefix = prefix;
    }
    // An IPv4-mapped range that stays inside the mapped block is an IPv4 range.
    if (isV4Mapped(*address) && range.prefix >= 96) {
      range = Range{.isV4 = true, .bytes = unmapV4(*address).bytes, .prefix = range.prefix - 96};
    }
    result.ranges_.push_back(range);

    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return result;
}

bool TrustedProxies::contains(std::string_view peerHost) const {
  if (ranges_.empty()) return false;
  if (peerHost.find(':') != std::string_view::npos) {
    peerHost = peerHost.substr(0, peerHost.find('%'));
  }
  auto address = parseAddress(peerHost);
  if (!address) return false;
  if (isV4Mapped(*address)) address = unmapV4(*address);
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    return r.isV4 == address->isV4 && prefixMatches(r.bytes, address->bytes, r.prefix);
  });
}
