#include "server/trusted_proxies.h"

#include <algorithm>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/comma_list.h"
#include "text/quoted.h"

namespace ip = boost::asio::ip;

// Canonical ranges: the host bits beyond each prefix are zero, so a match is one
// comparison.
struct TrustedProxies::Ranges {
  std::vector<ip::network_v4> v4;
  std::vector<ip::network_v6> v6;
};

namespace {

// Strict textual forms only: the text is IPv6 exactly when it holds a colon, and goes
// to inet_pton, which takes no octal or shortened IPv4. Asio's parser would read a
// "%zone" suffix; the callers cut or refuse it before.
std::optional<std::variant<ip::address_v4, ip::address_v6>> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = ip::make_address_v4(text, ec);
    if (ec) return std::nullopt;
    return v4;
  }
  const auto v6 = ip::make_address_v6(text, ec);
  if (ec) return std::nullopt;
  return v6;
}

// One to three digits, at most `max`: no sign, no blank, no padding beyond three digits.
std::optional<unsigned short> parsePrefixLength(std::string_view digits, unsigned short max) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned prefix = 0;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
    prefix = prefix * 10 + static_cast<unsigned>(c - '0');
  }
  if (prefix > max) return std::nullopt;
  return static_cast<unsigned short>(prefix);
}

}  // namespace

std::variant<TrustedProxies, std::string> TrustedProxies::parse(std::string_view list) {
  if (trimBlanks(list).empty()) return TrustedProxies{};
  auto ranges = std::make_shared<Ranges>();
  CommaList entries(list);
  while (const auto next = entries.next()) {
    const std::string_view entry = *next;
    auto error = [&] {
      return "malformed entry " + quoted(entry) + " (expected an IP address or a CIDR range)";
    };

    // Asio's make_network_v4/v6 would also take "/0008" and a zone; the prefix is read
    // here so that those stay refused.
    const std::size_t slash = entry.find('/');
    const std::string_view addressText = entry.substr(0, slash);
    if (addressText.find('%') != std::string_view::npos) return error();
    const auto address = parseAddress(addressText);
    if (!address) return error();
    const bool isV4 = std::holds_alternative<ip::address_v4>(*address);
    const unsigned short width = isV4 ? 32 : 128;
    unsigned short prefix = width;
    if (slash != std::string_view::npos) {
      const auto parsed = parsePrefixLength(entry.substr(slash + 1), width);
      if (!parsed) return error();
      prefix = *parsed;
    }

    if (isV4) {
      ranges->v4.push_back(ip::network_v4(std::get<ip::address_v4>(*address), prefix).canonical());
    } else if (const auto& v6 = std::get<ip::address_v6>(*address); v6.is_v4_mapped() && prefix >= 96) {
      // An IPv4-mapped range that stays inside the mapped block is an IPv4 range.
      const auto v4 = ip::make_address_v4(ip::v4_mapped, v6);
      ranges->v4.push_back(ip::network_v4(v4, static_cast<unsigned short>(prefix - 96)).canonical());
    } else {
      ranges->v6.push_back(ip::network_v6(v6, prefix).canonical());
    }
  }
  TrustedProxies result;
  result.ranges_ = std::move(ranges);
  return result;
}

bool TrustedProxies::contains(std::string_view peerHost) const {
  if (empty()) return false;
  if (peerHost.find(':') != std::string_view::npos) {
    peerHost = peerHost.substr(0, peerHost.find('%'));
  }
  const auto address = parseAddress(peerHost);
  if (!address) return false;

  auto inV4Range = [this](const ip::address_v4& a) {
    return std::any_of(ranges_->v4.begin(), ranges_->v4.end(), [&](const ip::network_v4& range) {
      return ip::network_v4(a, range.prefix_length()).canonical() == range;
    });
  };
  if (const auto* v4 = std::get_if<ip::address_v4>(&*address)) return inV4Range(*v4);
  const auto& v6 = std::get<ip::address_v6>(*address);
  if (v6.is_v4_mapped()) return inV4Range(ip::make_address_v4(ip::v4_mapped, v6));
  return std::any_of(ranges_->v6.begin(), ranges_->v6.end(), [&](const ip::network_v6& range) {
    return ip::network_v6(v6, range.prefix_length()).canonical() == range;
  });
}

bool TrustedProxies::hasRangeOfEveryAddress() const {
  if (empty()) return false;
  const auto everyAddress = [](const auto& range) { return range.prefix_length() == 0; };
  return std::any_of(ranges_->v4.begin(), ranges_->v4.end(), everyAddress) ||
         std::any_of(ranges_->v6.begin(), ranges_->v6.end(), everyAddress);
}
