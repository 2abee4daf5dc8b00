/*
 * Checks how a server answers requests for files and directories under a root: bodies and types,
 * listings, redirects, refusals, conditional requests and byte ranges. The fixture plants a small
 * tree before each test, a test adds what it needs beyond that, and a table of cases is then sent
 * and compared with exact statuses, headers and bodies. Several tests send their whole table over
 * one connection, so a response with too many or too few bytes also spoils the case after it. The
 * date checks rest on one fixed modification time that is given to files, or to a directory, and
 * compared with its HTTP form.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/http_server_fixture.h"

namespace fs = std::filesystem;

namespace {

// The same instant twice: MTIME in seconds since the epoch, AT as an HTTP date. BEFORE is one
// second earlier, the smallest step an HTTP date can express, so it tests the comparison right at
// its edge. Change one and the other two must follow.
constexpr std::int64_t MTIME = 784111777;
constexpr const char* AT = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* BEFORE = "Sun, 06 Nov 1994 08:49:36 GMT";

// The length is given because the data holds zero bytes: without it the string would end at the
// first of them, after 8 of the 16 bytes.
const std::string PNG = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
// 100 bytes in which the byte at offset n is the digit n % 10, so the expected text of a range can
// be read off its offsets: bytes 95 to 99 are "56789".
const std::string DIGITS = [] {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "0123456789";
  return s;
}();

// Takes the test's user out of root's reach for a while, so that file
// permissions apply; glibc changes the identity of every thread.
class Unprivileged {
 public:
  // Does nothing unless the test runs as root. The directories are opened to others before the
  // switch, because afterwards the process may no longer change the modes of root's directories.
  // The added permissions are not taken back.
  explicit Unprivileged(const std::vector<fs::path>& dirsToOpen) {
    if (::geteuid() != 0) return;
    for (const fs::path& d : dirsToOpen) fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    active_ = ::seteuid(65534) == 0;
  }
  // Only the effective id was changed, so the process may still return to root. A local object
  // does this at the end of the test body, before the fixture's TearDown runs.
  ~Unprivileged() {
    if (active_) (void)::seteuid(0);
  }
  // Asks for the identity in force instead of reading active_, so it also holds when the test was
  // started without root and there was nothing to drop.
  bool ok() const { return ::geteuid() != 0; }

 private:
  bool active_ = false;
};

class HttpStaticTest : public HttpServerTest {
 protected:
  // The two files that the date tests ask for get the fixed time. The listing tests compare whole
  // pages, so a file added here at the top level must also go into the page expected by
  // RootIsListedUntilItHasAnIndex, and one added in noindex into the listing of
  // ServesFilesListingsAndErrors.
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n", MTIME);
    writeFile("digits.txt", DIGITS, MTIME);
    writeFile("withindex/index.html", "<p>index</p>\n");
    writeFile("noindex/a.txt", "a");
    writeFile("noindex/b/c.txt", "c");
    writeFile("a b.txt", "space");
    writeFile("image.unknownext", PNG);
  }
};

TEST_F(HttpStaticTest, ServesFilesListingsAndErrors) {
  // Entries come in name order, and a directory carries a trailing slash in both the link and the
  // text.
  const std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
      "<a href=\"a.txt\">a.txt</a>\n<a href=\"b/\">b/</a>\n</pre>\n";
  // The query and the fragment play no part in finding the file. The name image.unknownext says
  // nothing of its type, so image/png has to come from the content. A path that goes on below a
  // plain file, as /hello.txt/more does, is a 404 like any other missing name.
  struct Case {
    const char* target;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"/hello.txt", 200, "text/plain; charset=utf-8", "hello, world\n"},
      {"/hello.txt?x=1#frag", 200, "text/plain; charset=utf-8", "hello, world\n"},
      {"/withindex/", 200, "text/html; charset=utf-8", "<p>index</p>\n"},
      {"/noindex/", 200, "text/html; charset=utf-8", listing},
      {"/a%20b.txt", 200, "text/plain; charset=utf-8", "space"},
      {"/image.unknownext", 200, "image/png", PNG},
      {"/missing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/ws/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/WS", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/noindex/missing/deeper", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/hello.txt/more", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  RawClient c = connect();  // all on one kept-alive connection
  for (const Case& k : cases) {
    HttpResponse r = c.roundTrip(httpRequest("GET", k.target));
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.header("Content-Type"), k.type) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(k.body.size())) << k.target;
    EXPECT_FALSE(r.has("Connection")) << k.target;
    EXPECT_TRUE(r.has("Date")) << k.target;
    // File and listing answers carry a modification time, while error texts carry nosniff instead.
    if (k.status == 200) {
      EXPECT_TRUE(r.has("Last-Modified")) << k.target;
      EXPECT_FALSE(r.has("X-Content-Type-Options")) << k.target;
    } else {
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << k.target;
    }
  }
  HttpResponse file = c.roundTrip(httpRequest("GET", "/hello.txt"));
  EXPECT_EQ(file.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(file.header("Last-Modified"), AT);
}

// The index is written between two requests to the same running server, so the second answer must
// come from a new look at the directory. In the listing the space in "a b.txt" is escaped in the
// link but not in the visible text.
TEST_F(HttpStaticTest, RootIsListedUntilItHasAnIndex) {
  HttpResponse r = get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"digits.txt\">digits.txt</a>\n"
            "<a href=\"hello.txt\">hello.txt</a>\n"
            "<a href=\"image.unknownext\">image.unknownext</a>\n"
            "<a href=\"noindex/\">noindex/</a>\n"
            "<a href=\"withindex/\">withindex/</a>\n"
            "</pre>\n");
  writeFile("index.html", "<h1>home</h1>\n");
  r = get("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<h1>home</h1>\n");
}

TEST_F(HttpStaticTest, RedirectsToTheCanonicalName) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  } cases[] = {
      {"GET", "/a//b?x=1", "/a/b?x=1"},
      {"GET", "/./hello.txt", "/hello.txt"},
      {"HEAD", "/x/../hello.txt", "/hello.txt"},
      {"POST", "//hello.txt", "/hello.txt"},
      {"DELETE", "/noindex/./", "/noindex/"},
      {"GET", "/%2e%2e/hello.txt", "/hello.txt"},
      {"GET", "//ws", "/ws"},
      {"GET", "http://test//hello.txt?q", "/hello.txt?q"},
      {"GET", "/noindex", "noindex/"},
      {"GET", "/noindex?q=1", "noindex/?q=1"},
      {"GET", "/noindex/b", "b/"},
      {"GET", "/hello.txt/", "../hello.txt"},
      {"GET", "/a%20b.txt/", "../a%20b.txt"},
      {"GET", "/index.html", "./"},
      {"GET", "/withindex/index.html?v=2", "./?v=2"},
      {"GET", "/noindex/index.html", "./"},
  };
  RawClient c = connect();
  for (const Case& k : cases) {
    HttpResponse r = c.roundTrip(httpRequest(k.method, k.target), std::string_view(k.method) == "HEAD");
    EXPECT_EQ(r.status, 301) << k.method << ' ' << k.target;
    EXPECT_EQ(r.header("Location"), k.location) << k.method << ' ' << k.target;
    EXPECT_EQ(r.header("Content-Length"), "0") << k.target;
    EXPECT_FALSE(r.has("Connection")) << k.target;
  }
}

// The same path gets a 301 for HEAD in the test above; for CONNECT it is resolved and served at
// once.
TEST_F(HttpStaticTest, ConnectIsNeverRedirected) {
  HttpResponse r = connect().roundTrip(httpRequest("CONNECT", "/x/../hello.txt"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello, world\n");
}

TEST_F(HttpStaticTest, NoRequestReachesAboveTheRoot) {
  writeFile("../secret.txt", "TOPSECRET");
  // Makes sure the file really lies one level above the root; otherwise a 404 below would prove
  // nothing.
  ASSERT_TRUE(fs::exists(base_ / "secret.txt"));
  const char* targets[] = {
      "/../secret.txt",        "/%2e%2e/secret.txt",        "/..%2fsecret.txt",
      "/%2E%2E%2Fsecret.txt",  "/noindex/../../secret.txt", "http://test/../secret.txt",
      "/..\\secret.txt",       "/root/../../secret.txt",    "/./../root/../secret.txt",
  };
  RawClient c = connect();
  for (const char* target : targets) {
    std::string next = target;
    HttpResponse r;
    // Follows redirects as a client would: /../secret.txt may first be sent to its cleaned form,
    // and the answer that counts is the one at the end. A target still redirecting after three
    // requests fails the 404 check.
    for (int hops = 0; hops < 3; ++hops) {
      r = c.roundTrip(httpRequest("GET", next));
      if (r.status != 301) break;
      next = r.header("Location");
      // The Location is used as the next request target as it stands, which works only for an
      // absolute path.
      ASSERT_EQ(next.front(), '/') << target;
    }
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos) << target;
  }
  // CONNECT is not redirected, so here the dot segments reach the file lookup without a cleaning
  // redirect in between.
  HttpResponse r = c.roundTrip(httpRequest("CONNECT", "/../secret.txt"));
  EXPECT_EQ(r.status, 404);
}

TEST_F(HttpStaticTest, SpecialNames) {
  // A link that names itself: resolving it fails with an error other than "not found", hence 500
  // and not 404.
  fs::create_symlink("loop", root_ / "loop");
  // The link is made before its target exists, which a symbolic link allows; the next line writes
  // the target, outside the root.
  fs::create_symlink(base_ / "outside.txt", root_ / "link.txt");
  writeFile("../outside.txt", "placed by the operator");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/loop", 500, "500 Internal Server Error\n"},
      // Opening a pipe for reading would wait for a writer.
      {"/pipe", 403, "403 Forbidden\n"},
      // A link the operator put into the directory is followed.
      {"/link.txt", 200, "placed by the operator"},
  };
  for (const Case& k : cases) {
    HttpResponse r = get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
  }
}

// Root may read files whatever their mode, so the modes are cleared first and the privileges
// dropped after. The directories stay passable, and /hello.txt with its 200 shows that the 403s
// come from the files themselves. For /locked/ an unreadable index must give 403, not fall back to
// a listing.
TEST_F(HttpStaticTest, UnreadableFilesAreForbidden) {
  writeFile("secret.txt", "s");
  writeFile("locked/index.html", "i");
  fs::permissions(root_ / "secret.txt", fs::perms::none);
  fs::permissions(root_ / "locked/index.html", fs::perms::none);
  Unprivileged as({base_, root_, root_ / "locked"});
  ASSERT_TRUE(as.ok()) << "could not drop root privileges";
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/secret.txt", 403, "403 Forbidden\n"},
      {"/locked/", 403, "403 Forbidden\n"},
      {"/hello.txt", 200, "hello, world\n"},
  };
  for (const Case& k : cases) {
    HttpResponse r = get(k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
  }
}

TEST_F(HttpStaticTest, HeadSendsTheHeadersOfGetWithoutTheBody) {
  const std::pair<const char*, const char*> cases[] = {
      {"/hello.txt", ""},
      {"/digits.txt", "Range: bytes=2-5\r\n"},
      {"/noindex/", ""},
      {"/missing", ""},
      {"/noindex", ""},
      {"/hello.txt", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
  };
  // One connection for both requests of a pair is what makes the check for a stray body work.
  RawClient c = connect();
  for (const auto& [target, extra] : cases) {
    HttpResponse head = c.roundTrip(httpRequest("HEAD", target, extra), true);
    // Had HEAD sent a body, this response would start in the middle of it.
    HttpResponse full = c.roundTrip(httpRequest("GET", target, extra));
    // Two failed exchanges would otherwise compare as equal.
    ASSERT_NE(full.status, 0) << target;
    EXPECT_EQ(head.status, full.status) << target;
    // Date is left out because the clock may move on a second between the two requests. The rest
    // must agree in order as well as in value.
    auto withoutDate = [](std::vector<std::pair<std::string, std::string>> h) {
      std::erase_if(h, [](const auto& f) { return f.first == "Date"; });
      return h;
    };
    EXPECT_EQ(withoutDate(head.headers), withoutDate(full.headers)) << target;
  }
}

// hello.txt was modified at AT. If-Modified-Since with AT gives 304, with BEFORE 200; an
// unreadable date is ignored, and so is the header on a POST. If-None-Match takes precedence: "v1"
// does not match, so the answer is 200 although the date alone would give 304.
TEST_F(HttpStaticTest, ConditionalRequests) {
  struct Case {
    const char* method;
    std::string headers;
    int status;
  } cases[] = {
      {"GET", "", 200},
      {"GET", std::string("If-Modified-Since: ") + AT + "\r\n", 304},
      {"GET", "If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", 304},
      {"GET", std::string("If-Modified-Since: ") + BEFORE + "\r\n", 200},
      {"GET", "If-Modified-Since: yesterday\r\n", 200},
      {"POST", std::string("If-Modified-Since: ") + AT + "\r\n", 200},
      {"GET", std::string("If-Unmodified-Since: ") + BEFORE + "\r\n", 412},
      {"GET", std::string("If-Unmodified-Since: ") + AT + "\r\n", 200},
      {"GET", "If-None-Match: *\r\n", 304},
      {"GET", std::string("If-None-Match: \"v1\"\r\nIf-Modified-Since: ") + AT + "\r\n", 200},
      {"GET", "If-Match: \"v1\"\r\n", 412},
      {"GET", "If-Match: *\r\n", 200},
  };
  RawClient c = connect();  // a 304 has no body, so the next response must follow at once
  for (const Case& k : cases) {
    HttpResponse r = c.roundTrip(httpRequest(k.method, "/hello.txt", k.headers));
    EXPECT_EQ(r.status, k.status) << k.method << ' ' << k.headers;
    if (k.status == 304) {
      EXPECT_FALSE(r.has("Content-Length")) << k.headers;
      EXPECT_FALSE(r.has("Content-Type")) << k.headers;
      EXPECT_EQ(r.header("Last-Modified"), AT) << k.headers;
    }
    if (k.status == 200) {
      EXPECT_EQ(r.body, "hello, world\n") << k.headers;
    }
    if (k.status == 412) {
      EXPECT_EQ(r.body, "412 Precondition Failed\n") << k.headers;
    }
  }
}

TEST_F(HttpStaticTest, ListingsAnswerConditionalRequestsByTheDirectoryTime) {
  // Access time first, then modification time. They are set after SetUp has filled the directory,
  // since creating an entry in it would move its modification time again.
  timespec times[2] = {{MTIME, 0}, {MTIME, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "noindex").c_str(), times, 0), 0);
  HttpResponse r = get("/noindex/");
  EXPECT_EQ(r.header("Last-Modified"), AT);
  EXPECT_EQ(get("/noindex/", std::string("If-Modified-Since: ") + AT + "\r\n").status, 304);
  EXPECT_EQ(get("/noindex/", std::string("If-Modified-Since: ") + BEFORE + "\r\n").status, 200);
}

// The file has 100 bytes, so the last valid offset is 99. "-3" asks for the last three bytes, 97
// to 99, and an end past the file is cut, so 98-200 becomes 98-99. A start at 100 or a reversed
// range gives 416. An unknown unit, or an If-Range that does not match the file, drops the range
// and yields the whole file with 200.
TEST_F(HttpStaticTest, ByteRanges) {
  struct Case {
    std::string headers;
    int status;
    const char* contentRange;
    std::string body;
  } cases[] = {
      {"Range: bytes=0-4\r\n", 206, "bytes 0-4/100", "01234"},
      {"Range: bytes=95-\r\n", 206, "bytes 95-99/100", "56789"},
      {"Range: bytes=-3\r\n", 206, "bytes 97-99/100", "789"},
      {"Range: bytes=98-200\r\n", 206, "bytes 98-99/100", "89"},
      {"Range: bytes=100-\r\n", 416, "bytes */100", "416 Range Not Satisfiable\n"},
      {"Range: bytes=5-1\r\n", 416, "bytes */100", "416 Range Not Satisfiable\n"},
      {"Range: lines=0-4\r\n", 200, "", DIGITS},
      {"Range: bytes=0-99,0-99\r\n", 200, "", DIGITS},
      {std::string("Range: bytes=0-4\r\nIf-Range: ") + AT + "\r\n", 206, "bytes 0-4/100", "01234"},
      {std::string("Range: bytes=0-4\r\nIf-Range: ") + BEFORE + "\r\n", 200, "", DIGITS},
      {"Range: bytes=0-4\r\nIf-Range: \"v1\"\r\n", 200, "", DIGITS},
  };
  RawClient c = connect();
  for (const Case& k : cases) {
    HttpResponse r = c.roundTrip(httpRequest("GET", "/digits.txt", k.headers));
    EXPECT_EQ(r.status, k.status) << k.headers;
    EXPECT_EQ(r.header("Content-Range"), k.contentRange) << k.headers;
    EXPECT_EQ(r.body, k.body) << k.headers;
    if (k.status == 206) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << k.headers;
    }
  }
}

TEST_F(HttpStaticTest, SeveralRangesGoOutAsMultipart) {
  // Far enough apart not to be merged.
  std::string digits;
  // 1000 bytes in the same pattern, so bytes 500 to 502 read "012".
  for (int i = 0; i < 10; ++i) digits += DIGITS;
  writeFile("digits1000.txt", digits);
  HttpResponse r = get("/digits1000.txt", "Range: bytes=0-1, 500-502\r\n");
  ASSERT_EQ(r.status, 206);
  const std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The boundary is the server's choice, so it is read from the header and then used to build the
  // expected body.
  const std::string b = type.substr(prefix.size());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(r.body, "--" + b + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/1000\r\n\r\n01\r\n--" +
                        b + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 500-502/1000\r\n\r\n012\r\n--" +
                        b + "--\r\n");
  // With several ranges the Content-Range stands in each part, not in the response's own headers.
  EXPECT_FALSE(r.has("Content-Range"));
}

// Part headers count towards the body, so many tiny ranges could cost far more than the file.
// Close ranges are merged into one part, distant ones stay apart, and above 200 parts the whole
// file is sent instead.
TEST_F(HttpStaticTest, ManySmallRangesCostAtMostTwiceTheFile) {
  std::string file;
  for (int i = 0; i < 640; ++i) file += DIGITS;  // 64,000 bytes
  writeFile("ranges.txt", file);
  // Single bytes `step` apart over the first `span` bytes of the file.
  const auto singleBytes = [](std::size_t step, std::size_t span) {
    std::string ranges = "Range: bytes=";
    for (std::size_t at = 0; at < span; at += step) ranges += std::to_string(at) + "-" + std::to_string(at) + ",";
    return ranges + "\r\n";
  };
  struct Case {
    const char* name;
    std::string range;
    int status;
    std::size_t parts;  // for 206
  } cases[] = {
      {"every other byte: one part", singleBytes(2, 6400), 206, 1},
      {"a byte every 300: parts of their own", singleBytes(300, 6400), 206, 22},
      {"exactly as many parts as are sent", singleBytes(300, 300 * 200), 206, 200},
      {"more parts than are sent: the whole file", singleBytes(300, 300 * 201), 200, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HttpResponse r = get("/ranges.txt", k.range);
    EXPECT_EQ(r.status, k.status);
    // At most 128,000 bytes here, with boundaries and part headers included.
    EXPECT_LE(r.body.size(), 2 * file.size());
    if (k.status == 200) {
      // Compared inside EXPECT_TRUE so that a failure does not print both 64,000-byte strings.
      EXPECT_TRUE(r.body == file);
    } else if (k.parts == 1) {
      // The 3200 single bytes 0, 2, ... 6398 come back as one stretch, gaps included.
      EXPECT_EQ(r.header("Content-Range"), "bytes 0-6398/64000");
    } else {
      std::size_t parts = 0;
      // Counts parts by their header line; the file holds only digits, so its content cannot add
      // to the count.
      for (std::size_t at = r.body.find("\r\nContent-Range: "); at != std::string::npos;
           at = r.body.find("\r\nContent-Range: ", at + 1)) {
        ++parts;
      }
      EXPECT_EQ(parts, k.parts);
    }
  }
}

}  // namespace
