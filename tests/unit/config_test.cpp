/*
 * Runs loadConfig against made-up environments and checks either the Config it returns or the
 * one-line text with which it refuses to start. lookupIn turns a map into the EnvLookup that
 * loadConfig reads, and refusal tells the two outcomes apart, so a test asserts on refusal before
 * it takes the Config out of the variant. The tests cover number parsing, exact switches, the
 * cipher text and key, trusted proxies with their warnings, and the metrics address. The last test
 * alone touches the real process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/config.h"

namespace {

using Env = std::map<std::string, std::string>;

// The lambda keeps its own copy of the map, because callers pass temporaries such as lookupIn({})
// and a reference could outlive them.
EnvLookup lookupIn(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The log line's text when start-up is refused, or nullopt.
std::optional<std::string> refusal(const std::variant<Config, std::string>& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return *text;
  return std::nullopt;
}

// find_first_not_of gives npos when no character lies outside A to Z, so together with the size
// check this means exactly 16 capital letters.
bool isGeneratedKey(const std::string& key) {
  return key.size() == 16 &&
         key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

TEST(LoadConfig, MinClients) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t expected;  // -1: start-up is refused
  };
  // Two kinds of bad value part ways here. Text that is not a signed 64-bit decimal integer falls
  // back to 4, while an integer outside 0 to 1000000 refuses start-up. So 9223372036854775808, one
  // past the 64-bit maximum, gives 4, but 9223372036854775807 parses and is refused.
  const std::vector<Case> cases = {
      {std::nullopt, 4},
      {"+7", 7},
      {"007", 7},
      {"7", 7},
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"1000000", 1000000},
      {" 7", 4},
      {"7 ", 4},
      {"7\n", 4},
      {"7.0", 4},
      {"seven", 4},
      {"", 4},
      {"+", 4},
      {"-", 4},
      {"+-5", 4},
      {"--5", 4},
      {"0x10", 4},
      {"1e3", 4},
      {"\xD9\xA3", 4},  // ARABIC-INDIC DIGIT THREE
      {"9223372036854775808", 4},
      {"-9223372036854775809", 4},
      {"99999999999999999999999", 4},
      {"1000001", -1},
      {"9223372036854775807", -1},
      {"-1", -1},
      {"-9223372036854775808", -1},
  };
  for (const auto& c : cases) {
    Env env;
    if (c.value) env["MIN_CLIENTS"] = *c.value;
    const auto result = loadConfig(lookupIn(env));
    const std::string label = c.value ? "\"" + *c.value + "\"" : "absent";
    if (c.expected < 0) {
      const auto text = refusal(result);
      ASSERT_TRUE(text) << label;
      EXPECT_NE(text->find("MIN_CLIENTS"), std::string::npos) << *text;
      // Reading c.value is sound because the rows that expect -1 all carry a value; the absent row
      // expects 4.
      EXPECT_NE(text->find(*c.value), std::string::npos) << *text;
    } else {
      ASSERT_FALSE(refusal(result)) << label << ": " << *refusal(result);
      EXPECT_EQ(std::get<Config>(result).minClients, c.expected) << label;
    }
  }
}

// The switches that only the exact text "true" turns on, each without touching the other.
TEST(LoadConfig, ExactlyTrueSwitches) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"true", true},  {"TRUE", false},  {"True", false},
      {"1", false},          {"yes", false},  {"", false},      {" true", false},
      {"true ", false},      {"truex", false}, {"false", false},
  };
  // Pointers to members let one table of 11 values drive both switches, 22 loads in all.
  const std::pair<const char*, bool Config::*> switches[] = {
      {"USE_SESSION_ID", &Config::useSessionID},
      {"WS_COMPRESSION", &Config::wsCompression},
  };
  for (const auto& [name, field] : switches) {
    for (const auto& [value, expected] : cases) {
      Env env;
      if (value) env[name] = *value;
      const auto result = loadConfig(lookupIn(env));
      ASSERT_FALSE(refusal(result));
      const Config& config = std::get<Config>(result);
      EXPECT_EQ(config.*field, expected) << name << "=" << value.value_or("absent");
      // Only one variable is set in each environment, so both fields being true would mean that
      // one name had reached the other's field.
      EXPECT_FALSE(config.useSessionID && config.wsCompression) << name << " turned on the other switch";
    }
  }
}

TEST(LoadConfig, CipherTextAndKey) {
  const std::string defaultText = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
  struct Case {
    const char* name;
    Env env;
    std::string text;
    std::optional<std::string> key;  // nullopt: a generated key is expected
  };
  // An empty key is accepted only beside a text without ASCII letters; the next test holds the
  // refusals. Text and key are compared as bytes, neither trimmed nor checked for encoding: the
  // byte FF is not valid UTF-8 and must still come through.
  const std::vector<Case> cases = {
      {"defaults", {}, defaultText, std::nullopt},
      {"empty text replaces the default", {{"CIPHER_TEXT", ""}}, "", std::nullopt},
      {"text taken unchanged", {{"CIPHER_TEXT", " caf\xC3\xA9\t\xFF "}}, " caf\xC3\xA9\t\xFF ",
       std::nullopt},
      {"key taken unchanged", {{"CIPHER_KEY", " lower Key "}}, defaultText, " lower Key "},
      {"empty key, empty text", {{"CIPHER_KEY", ""}, {"CIPHER_TEXT", ""}}, "", ""},
      {"empty key, text without ASCII letters",
       {{"CIPHER_KEY", ""}, {"CIPHER_TEXT", "12 \xC3\xA9\xCE\xA9 !"}}, "12 \xC3\xA9\xCE\xA9 !", ""},
  };
  for (const auto& c : cases) {
    const auto result = loadConfig(lookupIn(c.env));
    ASSERT_FALSE(refusal(result)) << c.name << ": " << *refusal(result);
    const Config& config = std::get<Config>(result);
    EXPECT_EQ(config.cipherText, c.text) << c.name;
    if (c.key) {
      EXPECT_EQ(config.cipherKey, *c.key) << c.name;
    } else {
      EXPECT_TRUE(isGeneratedKey(config.cipherKey)) << c.name << ": " << config.cipherKey;
    }
  }

  // Every start makes a new key.
  const Config a = std::get<Config>(loadConfig(lookupIn({})));
  // With 26^16 possible keys, a chance match between two independently drawn ones is too rare to
  // upset this test.
  const Config b = std::get<Config>(loadConfig(lookupIn({})));
  EXPECT_NE(a.cipherKey, b.cipherKey);
}

TEST(LoadConfig, EmptyKeyWithLettersIsRefused) {
  // nullopt keeps the default text.
  const std::vector<std::optional<std::string>> texts = {std::nullopt, "x", "123 A", "\xC3\xA9z"};
  for (const auto& text : texts) {
    Env env{{"CIPHER_KEY", ""}};
    if (text) env["CIPHER_TEXT"] = *text;
    const auto message = refusal(loadConfig(lookupIn(env)));
    ASSERT_TRUE(message) << text.value_or("default text");
    EXPECT_NE(message->find("CIPHER_KEY"), std::string::npos) << *message;
  }
}

TEST(LoadConfig, TrustedProxies) {
  const auto none = loadConfig(lookupIn({}));
  EXPECT_TRUE(std::get<Config>(none).trustedProxies.empty());
  const auto empty = loadConfig(lookupIn({{"TRUSTED_PROXIES", ""}}));
  EXPECT_TRUE(std::get<Config>(empty).trustedProxies.empty());

  const auto good = loadConfig(lookupIn({{"TRUSTED_PROXIES", " 10.0.0.0/8 , 192.0.2.7,fd00::/8"}}));
  ASSERT_FALSE(refusal(good)) << *refusal(good);
  const TrustedProxies& proxies = std::get<Config>(good).trustedProxies;
  EXPECT_TRUE(proxies.contains("10.1.2.3"));
  EXPECT_TRUE(proxies.contains("192.0.2.7"));
  EXPECT_TRUE(proxies.contains("fd00::5"));
  EXPECT_FALSE(proxies.contains("192.0.2.8"));

  // A refusal names the variable and the entry, stays on one line and never shows the key.
  const std::string key = "TOPSECRETKEYVALUE";
  // Each list breaks in its own way: an octet above 255, a prefix longer than the 128 bits of
  // IPv6, an empty entry after the last comma, and a name with a line feed. One bad entry refuses
  // the whole list, even after a good one.
  for (const char* list : {"10.0.0.0/8, 10.0.0.300", "fd00::/200", "10.0.0.1,", "proxy\n"}) {
    const auto message =
        refusal(loadConfig(lookupIn({{"TRUSTED_PROXIES", list}, {"CIPHER_KEY", key}})));
    ASSERT_TRUE(message) << list;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(message->rfind("TRUSTED_PROXIES: malformed entry \"", 0), 0u) << *message;
    EXPECT_EQ(message->find('\n'), std::string::npos) << *message;
    EXPECT_EQ(message->find(key), std::string::npos) << *message;
  }
}

// The metrics listener's address: numeric, with a port, nothing looked up; unset or
// empty means no listener.
TEST(LoadConfig, MetricsAddress) {
  struct Case {
    std::optional<std::string> value;
    std::optional<ListenAddress> address;
  };
  // Ports run from 1 to 65535. Brackets mark an IPv6 host and are removed from the stored address,
  // while an IPv4-mapped host keeps its IPv6 form.
  const Case good[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"127.0.0.1:9464", ListenAddress{"127.0.0.1", 9464}},
      {"0.0.0.0:1", ListenAddress{"0.0.0.0", 1}},
      {"[::1]:65535", ListenAddress{"::1", 65535}},
      {"[::]:9464", ListenAddress{"::", 9464}},
      {"[::ffff:10.0.0.1]:80", ListenAddress{"::ffff:10.0.0.1", 80}},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    Env env;
    if (c.value) env["METRICS_ADDR"] = *c.value;
    const auto result = loadConfig(lookupIn(env));
    ASSERT_FALSE(refusal(result)) << *refusal(result);
    EXPECT_EQ(std::get<Config>(result).metricsAddress, c.address);
  }
  // A refusal names the variable and the value as written, on one line.
  struct Refused {
    const char* value;
    const char* shown;
  };
  // Without brackets "::1:9464" could be read as an address alone, so it is refused. The short
  // form 127.1 and a scope such as %lo are refused too. In the last row the line feed is shown as
  // the four characters \x0A, which keeps the message on one line.
  const Refused refused[] = {
      {"9464", "9464"},
      {":9464", ":9464"},
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1:", "127.0.0.1:"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"127.0.0.1:65536", "127.0.0.1:65536"},
      {"127.0.0.1:+80", "127.0.0.1:+80"},
      {" 127.0.0.1:80", " 127.0.0.1:80"},
      {"127.1:9464", "127.1:9464"},
      {"localhost:9464", "localhost:9464"},
      {"::1:9464", "::1:9464"},
      {"[::1:9464", "[::1:9464"},
      {"[127.0.0.1]:9464", "[127.0.0.1]:9464"},
      {"[fe80::1%lo]:9464", "[fe80::1%lo]:9464"},
      {"127.0.0.1:80\n", "127.0.0.1:80\\x0A"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value);
    const auto message = refusal(loadConfig(lookupIn({{"METRICS_ADDR", c.value}})));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("METRICS_ADDR must be ", 0), 0u) << *message;
    EXPECT_TRUE(message->ends_with(std::string("got \"") + c.shown + "\"")) << *message;
    EXPECT_EQ(message->find('\n'), std::string::npos) << *message;
  }
}

TEST(LoadConfig, ARangeOfEveryAddressIsServedWithAWarning) {
  struct Case {
    const char* list;
    bool warned;
  } cases[] = {
      {"0.0.0.0/0", true},
      {"10.0.0.0/8, 192.0.2.9/0", true},
      {"::/0", true},
      {"::ffff:0.0.0.0/96", true},
      {"0.0.0.0/1", false},
      {"::/1, 10.0.0.0/8", false},
      {"127.0.0.1", false},
  };
  for (const Case& k : cases) {
    const auto loaded = loadConfig(lookupIn({{"TRUSTED_PROXIES", k.list}}));
    ASSERT_FALSE(refusal(loaded)) << k.list;
    const Config& config = std::get<Config>(loaded);
    // This has to be an ASSERT: warnings[0] is read just below and must exist.
    ASSERT_EQ(config.warnings.size(), k.warned ? 1u : 0u) << k.list;
    if (k.warned) {
      EXPECT_EQ(config.warnings[0].rfind("warning: TRUSTED_PROXIES ", 0), 0u) << config.warnings[0];
    }
  }
  EXPECT_TRUE(std::get<Config>(loadConfig(lookupIn({}))).warnings.empty());
}

TEST(ProcessEnvironment, TellsEmptyFromAbsent) {
  const char* name = "PUZZLE_SERVER_CONFIG_TEST_VARIABLE";
  // The lookup is made before the variable is set, so the test passes only if each call reads the
  // environment afresh.
  const EnvLookup env = processEnvironment();
  ASSERT_EQ(::setenv(name, "", 1), 0);
  EXPECT_EQ(env(name), std::optional<std::string>(""));
  ASSERT_EQ(::setenv(name, " value ", 1), 0);
  EXPECT_EQ(env(name), std::optional<std::string>(" value "));
  // Removing the variable also restores the process for tests that run later, since the
  // environment is shared by all of them.
  ASSERT_EQ(::unsetenv(name), 0);
  EXPECT_EQ(env(name), std::nullopt);
}

}  // namespace
