/*
 * Builds the Config from environment lookups, one setting after another, and returns the error
 * text of the first one that cannot be served. The lookup is a parameter, so values can come from
 * any source; processEnvironment() is the one over getenv. The check for an empty key comes after
 * both the cipher text and the key are settled, because it depends on the two together. Warnings
 * do not stop the loading but are gathered in the Config.
 */
#include "server/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "server/random.h"
#include "text/ascii.h"
#include "text/quoted.h"

namespace {

// Beyond this many chunks the board is no longer a game but a memory hazard: every
// message carries the whole chunk list.
constexpr std::int64_t maxMinClients = 1000000;
constexpr std::int64_t generatedKeyLength = 16;
constexpr std::string_view EVERY_ADDRESS_WARNING =
    "warning: TRUSTED_PROXIES holds a range of every address: any client can name itself any player";

// An optional "+" or "-", then one or more ASCII digits and nothing else, within the
// signed 64-bit range.
std::optional<std::int64_t> parseSignedDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // This check also refuses a second sign: in "+-5" the "+" is taken off and the "-" is no digit,
  // whereas from_chars would have accepted the "-5" that remains.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
    return std::nullopt;
  }
  // from_chars reads a leading "-" itself but not a "+".
  const std::string_view number = s.front() == '+' ? digits : s;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone do not ensure a fit: 9223372036854775808 is one above the largest value and is
  // refused here.
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool holdsAsciiLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), isAsciiAlpha);
}

}  // namespace

EnvLookup processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied because later changes to the environment may overwrite what getenv points to.
    return std::string(value);
  };
}

std::variant<Config, std::string> loadConfig(const EnvLookup& env) {
  Config config;

  if (const auto value = env("MIN_CLIENTS")) {
    // Text that is not a number, such as "abc", leaves the default of 4 in place, while "-1"
    // parses and is then refused by the range check.
    if (const auto number = parseSignedDecimal(*value)) {
      if (*number < 0 || *number > maxMinClients) {
        return "MIN_CLIENTS must be between 0 and " + std::to_string(maxMinClients) + ", got " +
               std::to_string(*number);
      }
      config.minClients = *number;
    }
  }

  // Only the exact text "true" switches these two on; "1" and "TRUE" count as false.
  if (const auto value = env("USE_SESSION_ID")) config.useSessionID = *value == "true";
  if (const auto value = env("WS_COMPRESSION")) config.wsCompression = *value == "true";

  if (auto value = env("CIPHER_TEXT")) config.cipherText = std::move(*value);

  // A variable that is set but empty counts as a key here and is judged below; only an absent one
  // leads to a generated key.
  if (auto value = env("CIPHER_KEY")) {
    config.cipherKey = std::move(*value);
  } else {
    config.cipherKey = generateRandomKey(generatedKeyLength);
  }
  // A text without ASCII letters, such as "123", is accepted with an empty key.
  if (config.cipherKey.empty() && holdsAsciiLetter(config.cipherText)) {
    return std::string(
        "CIPHER_KEY is set but empty, and CIPHER_TEXT holds letters that need a key");
  }

  if (const auto value = env("TRUSTED_PROXIES")) {
    auto parsed = TrustedProxies::parse(*value);
    if (auto* error = std::get_if<std::string>(&parsed)) return "TRUSTED_PROXIES: " + *error;
    config.trustedProxies = std::get<TrustedProxies>(std::move(parsed));
    if (config.trustedProxies.hasRangeOfEveryAddress()) {
      config.warnings.emplace_back(EVERY_ADDRESS_WARNING);
    }
  }

  // Empty is sorted out before parsing, since parseListenAddress() would refuse it and end the
  // start-up.
  if (const auto value = env("METRICS_ADDR"); value && !value->empty()) {
    config.metricsAddress = parseListenAddress(*value);
    if (!config.metricsAddress) {
      return "METRICS_ADDR must be a numeric IPv4 address or a bracketed IPv6 address, a colon and a port "
             "from 1 to 65535 (such as 127.0.0.1:9464), got " + quoted(*value);
    }
  }

  return config;
}
