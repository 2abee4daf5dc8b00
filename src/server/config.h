#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/listen_address.h"
#include "server/trusted_proxies.h"

// The settings, read once at start-up and only read afterwards.
struct Config {
  std::int64_t minClients = 4;
  bool useSessionID = false;
  // Whether a client that offers permessage-deflate gets it; off, the wire is unchanged.
  bool wsCompression = false;
  std::string cipherText = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
  std::string cipherKey;
  TrustedProxies trustedProxies;
  // Where the metrics are served; none: no metrics listener at all.
  std::optional<ListenAddress> metricsAddress;
  // Settings that are served but are likely a mistake: one line each, logged at start.
  std::vector<std::string> warnings;
};

// Looks up one environment variable; nullopt when it is absent, "" when set but empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, through getenv.
EnvLookup processEnvironment();

// Reads MIN_CLIENTS, USE_SESSION_ID, WS_COMPRESSION, CIPHER_TEXT, CIPHER_KEY,
// TRUSTED_PROXIES and METRICS_ADDR. A key that is not set is made afresh (16 random
// capitals); an empty METRICS_ADDR is the same as none. A setting that cannot be served (MIN_CLIENTS below 0
// or above 1000000, an empty CIPHER_KEY for a text with letters, a malformed
// TRUSTED_PROXIES entry, a METRICS_ADDR that is no numeric address and port) gives the
// text of the one log line that ends start-up instead; that text never holds the key. A
// TRUSTED_PROXIES range that takes in every address is served, with a warning.
std::variant<Config, std::string> loadConfig(const EnvLookup& env);
