/*
 * Pins how a client's message is sorted into a join request, something to ignore, or a reason to
 * end the connection. The first JSON value in the message decides, and what follows it is not
 * looked at. It must be null or an object whose values are strings or null; other types and broken
 * JSON end the connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "connections/incoming.h"

namespace {

TEST(ClassifyMessage, ReadsByTheRules) {
  constexpr auto JOIN = Incoming::JoinRequest;
  constexpr auto IGNORED = Incoming::Ignored;
  constexpr auto END = Incoming::EndConnection;
  // The message is a std::string so that rows can be built from long pieces.
  struct Case {
    std::string message;
    Incoming expected;
  };
  // Placed before and after the action, this shows that length alone does not change the answer.
  // As a prefix of "join" it makes a different value, which is ignored.
  const std::string longText(100000, 'x');
  const Case cases[] = {
      {R"({"action":"join"})", JOIN},
      {R"(  {"action":"join","name":"x"}garbage)", JOIN},
      {"\t\r\n {\"action\" : \"join\" }", JOIN},
      {R"({"action":"join"}{"action":"leave"})", JOIN},
      {R"({"action":"join"} [)", JOIN},
      {R"({"action":"leave","action":"join"})", JOIN},
      {R"({"\u0061ction":"join"})", JOIN},
      {R"({"action":"j\u006f\u0069n"})", JOIN},
      {R"({"action":"join","x":null})", JOIN},
      {R"({"x":"\"\\{","action":"join"})", JOIN},
      {"{\"action\":\"join\",\"x\":\"\xff\xfe\xc3\"}", JOIN},
      {R"({"action":"join","pad":")" + longText + R"("})", JOIN},
      {R"({"pad":")" + longText + R"(","action":"join"})", JOIN},
      // Escaped surrogates: pairs decode, lone halves read as U+FFFD.
      {R"({"action":"join","x":"\ud83d\ude00"})", JOIN},
      {R"({"action":"join","x":"\ud800"})", JOIN},
      {R"({"action":"join","x":"\udc00"})", JOIN},
      {R"({"action":"join","x":"a\ud800b\uDBFF"})", JOIN},
      {R"({"action":"join","x":"\ud800\ud83d\ude00\ude00"})", JOIN},
      {R"({"action":"join","x":"\ud800\u0041"})", JOIN},
      {R"({"x":"\\ud800","action":"join"})", JOIN},

      {"null", IGNORED},
      {" null garbage", IGNORED},
      {"{}", IGNORED},
      {R"({"action":"JOIN"})", IGNORED},
      {R"({"action":" join"})", IGNORED},
      {R"({"action":"join "})", IGNORED},
      {R"({"action":"joinx"})", IGNORED},
      {R"({"action":"jo"})", IGNORED},
      {R"({"action":""})", IGNORED},
      {R"({"action":null})", IGNORED},
      {R"({"Action":"join"})", IGNORED},
      {R"({"action ":"join"})", IGNORED},
      {R"({"type":"join"})", IGNORED},
      {R"({"action":"join","action":"leave"})", IGNORED},
      {R"({"action":"join","action":null})", IGNORED},
      {R"({"action":"join\u0000"})", IGNORED},
      {R"({"action":"\ud800join"})", IGNORED},
      {R"({"a\ud800":"x"})", IGNORED},
      {R"({"action":")" + longText + R"(join"})", IGNORED},

      {R"({"action":"join","n":1})", END},
      {R"({"n":1,"action":"join"})", END},
      {R"({"action":"join","b":true})", END},
      {R"({"action":"join","o":{}})", END},
      {R"({"action":"join","a":[]})", END},
      {R"({"action":1})", END},
      {R"({"action":"join","x":-0.5e3})", END},
      {"[]", END},
      {R"([{"action":"join"}])", END},
      {R"("join")", END},
      {"42", END},
      {"true", END},
      {"false", END},
      {"", END},
      {"   ", END},
      {" \t\r\n", END},
      {R"({"action":"join")", END},
      {R"({"action":)", END},
      {R"({"action":"join",})", END},
      {R"({'action':'join'})", END},
      {R"(/*c*/{"action":"join"})", END},
      {R"({"action":"join"/*c*/})", END},
      {"{\"action\":\"jo\x01in\"}", END},
      {R"({"action":"\uZZZZ"})", END},
      {R"({"action":"\ud800)", END},
      {R"({"action":"join","x":"\ud80"})", END},
      {"nul", END},
      {"\xef\xbb\xbf{\"action\":\"join\"}", END},
      {"\v{\"action\":\"join\"}", END},
      {R"({"x":{"y":{"z":{}}}})", END},
      {std::string(1000, '[') + std::string(1000, ']'), END},
  };
  for (const auto& c : cases) {
    // Cuts long messages to 80 bytes, or a failure in a long row would print 100000 characters.
    SCOPED_TRACE(c.message.size() > 80 ? c.message.substr(0, 80) + "..." : c.message);
    EXPECT_EQ(classifyMessage(c.message), c.expected);
  }
}

}  // namespace
