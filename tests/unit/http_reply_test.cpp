/*
 * Checks how replies are filled in and how their heads are written. A helper such as textReply or
 * redirectReply, or the test itself, sets up a Reply, and appendHead then writes the status line,
 * the reply's own fields, the length, the connection field and the date. The time is passed in, so
 * whole heads can be compared. Several tests reuse one Reply, because nothing of an earlier answer
 * may show in the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "http/reply.h"

namespace {

constexpr std::int64_t NOW = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpReply, Head) {
  // With neither flag set there is no Connection field, since HTTP/1.1 keeps connections open by
  // default. An HTTP/1.0 client has to be told, though the status line still says HTTP/1.1. The
  // lengths count the final newline: "404 page not found\n" is 19 bytes.
  struct Case {
    const char* name;
    unsigned status;
    bool close;
    bool keepAliveFor10;
    const char* head;
  } cases[] = {
      {"error, kept alive", 404, false, false,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 19\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {"error, then closed", 400, true, false,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 16\r\nConnection: close\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {"HTTP/1.0 keep-alive", 403, false, true,
       "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 14\r\nConnection: keep-alive\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Reply r;
    textReply(r, c.status);
    std::string head;
    appendHead(head, r, c.close, c.keepAliveFor10, NOW);
    EXPECT_EQ(head, c.head) << c.name;
  }
}

TEST(HttpReply, TextBodies) {
  // The 404 body has its own wording; the others repeat the status phrase.
  struct Case {
    unsigned status;
    const char* body;
  } cases[] = {
      {404, "404 page not found\n"},
      {403, "403 Forbidden\n"},
      {500, "500 Internal Server Error\n"},
      {400, "400 Bad Request\n"},
      {416, "416 Range Not Satisfiable\n"},
      {431, "431 Request Header Fields Too Large\n"},
  };
  Reply r;
  for (const Case& c : cases) {
    textReply(r, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.contentLength(), std::string(c.body).size());
  }
}

TEST(HttpReply, NotModifiedHasNoLengthAndRedirectHasAnEmptyBody) {
  Reply r;
  r.status = 304;
  r.addField("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
  std::string head;
  appendHead(head, r, false, false, NOW);
  EXPECT_EQ(head,
            "HTTP/1.1 304 Not Modified\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");

  // The same Reply still holds status 304 and Last-Modified, and the expected head shows that
  // redirectReply drops both. Content-Length: 0 matters on a kept connection, where the client
  // would otherwise wait for a body.
  redirectReply(r, "/a/b?x");
  // appendHead adds to the string, so the previous head has to go first.
  head.clear();
  appendHead(head, r, false, false, NOW);
  EXPECT_EQ(head,
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a/b?x\r\nContent-Length: 0\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
}

// The phrases come from Beast: pin the status line of every status this server sends, so
// that a library upgrade that rewords one shows here and not on the wire.
TEST(HttpReply, StatusLineOfEveryStatusSent) {
  struct Case {
    unsigned status;
    const char* line;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {206, "HTTP/1.1 206 Partial Content\r\n"},
      {301, "HTTP/1.1 301 Moved Permanently\r\n"},
      {304, "HTTP/1.1 304 Not Modified\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {412, "HTTP/1.1 412 Precondition Failed\r\n"},
      {416, "HTTP/1.1 416 Range Not Satisfiable\r\n"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  Reply r;
  for (const Case& c : cases) {
    r.reset();
    r.status = c.status;
    std::string head;
    appendHead(head, r, false, false, NOW);
    // Keeps the text up to and including the first line feed. Without one, npos + 1 wraps to 0 and
    // the comparison fails on an empty string.
    EXPECT_EQ(head.substr(0, head.find('\n') + 1), c.line);
  }
}

TEST(HttpReply, FileBodyLengthCountsPrefixesAndTrailer) {
  Reply r;
  // A duplicate of standard input gives the reply a descriptor of its own to hold; the test checks
  // lengths and reads no data.
  r.file.reset(::dup(0));
  ASSERT_TRUE(r.fromFile());
  // Filled in completely before the next addPart call, so the test does not rely on this reference
  // outliving it.
  FilePart& a = r.addPart();
  a.prefix = "--b\r\n\r\n";
  a.length = 10;
  FilePart& b = r.addPart();
  b.prefix = "\r\n--b\r\n\r\n";
  b.length = 5;
  r.trailer = "\r\n--b--\r\n";
  // First prefix 7, data 10, second prefix 9, data 5, trailer 9: 40 bytes in all.
  EXPECT_EQ(r.contentLength(), 7u + 10u + 9u + 5u + 9u);
  // A reused reply forgets its parts.
  r.reset();
  EXPECT_FALSE(r.fromFile());
  EXPECT_EQ(r.contentLength(), 0u);
}

}  // namespace
