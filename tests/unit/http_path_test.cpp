/*
 * Checks the string functions that take a request target apart and put names back into URLs.
 * splitTarget separates path from query, percentDecode undoes the escapes, cleanPath resolves dot
 * segments, and two escaping functions go the other way. They are tested separately, except that
 * an escaped segment is decoded again to prove that nothing is lost.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/path.h"

namespace {

TEST(HttpPath, CleanPath) {
  // Only whole segments "." and ".." are special, so "..a" and "..." stay. Going up stops at the
  // root, and a dot segment at the end leaves a slash: "/a/b/.." becomes "/a/".
  struct Case {
    const char* in;
    const char* clean;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a", "/a"},
      {"a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/./a", "/a"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a/"},
      {"/a/b/../..", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../../b", "/b"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/..a/b..", "/..a/b.."},
      {"/a/.../b", "/a/.../b"},
      {"/.hidden", "/.hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.clean) << "path: \"" << c.in << '"';
}

TEST(HttpPath, PercentDecode) {
  struct Case {
    const char* in;
    bool ok;
    // A std::string with an explicit length, because the decoded NUL would end a C string early
    // and the case would compare less than it claims.
    std::string out;
  } cases[] = {
      {"/plain", true, "/plain"},
      {"/a%20b", true, "/a b"},
      {"/%2e%2E", true, "/.."},
      {"/a%2Fb", true, "/a/b"},
      {"/%C3%A9", true, "/\xC3\xA9"},
      {"/a+b", true, "/a+b"},
      {"/nul%00", true, std::string("/nul\0", 5)},
      {"/%", false, ""},
      {"/%4", false, ""},
      {"/%zz", false, ""},
      {"/%4g", false, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that decoding replaces the output instead of appending to it. After a
    // failure the output is left unchecked.
    std::string out = "leftover";
    EXPECT_EQ(percentDecode(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(HttpPath, SplitTarget) {
  // The first question mark splits, so "/a?b?c" has the query "b?c". An absolute URL without a
  // path gets "/", but one without a host is refused.
  struct Case {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/", true, "/", ""},
      {"/a/b?x=1&y", true, "/a/b", "x=1&y"},
      {"/a?", true, "/a", ""},
      {"/a?b?c", true, "/a", "b?c"},
      {"http://example.com/a?q", true, "/a", "q"},
      {"HTTP://example.com:8080", true, "/", ""},
      {"https://example.com?q", true, "/", "q"},
      {"http:///a", false, "", ""},
      {"*", false, "", ""},
      {"example.com:443", false, "", ""},
      {"a/b", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    auto t = splitTarget(c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
}

TEST(HttpPath, Escaping) {
  // The two forms differ in ":" and "/": a segment is a single name, so a slash inside it must
  // become %2F, while a path keeps its separators.
  struct Case {
    std::string in;
    const char* asSegment;
    const char* asPath;
  } cases[] = {
      {"plain-name_1.txt~", "plain-name_1.txt~", "plain-name_1.txt~"},
      {"a b", "a%20b", "a%20b"},
      {"a:b/c", "a%3Ab%2Fc", "a:b/c"},
      {"x?y#z%", "x%3Fy%23z%25", "x%3Fy%23z%25"},
      {"\"'<>&", "%22%27%3C%3E%26", "%22%27%3C%3E%26"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"\r\n", "%0D%0A", "%0D%0A"},
      {"!$()*+,;=@", "!$()*+,;=@", "!$()*+,;=@"},
  };
  for (const Case& c : cases) {
    std::string seg, path;
    appendEscapedSegment(seg, c.in);
    appendEscapedPath(path, c.in);
    EXPECT_EQ(seg, c.asSegment) << c.in;
    EXPECT_EQ(path, c.asPath) << c.in;
    // Escaping must round-trip to the same name.
    std::string back;
    // "+" may stay unescaped because percentDecode does not read it as a space.
    ASSERT_TRUE(percentDecode(seg, back));
    EXPECT_EQ(back, c.in);
  }
}

}  // namespace
