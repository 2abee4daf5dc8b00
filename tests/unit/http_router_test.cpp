/*
 * Checks the decision made for a request target: WebSocket, static file, redirect to the clean
 * path, or bad request. The path is decoded before it is cleaned and compared, so escaped dots and
 * slashes get no special way through. The result goes into a Route that the caller owns and
 * reuses.
 */
#include <gtest/gtest.h>

#include "http/router.h"

namespace {

TEST(HttpRouter, Route) {
  // "/a%2F..%2F..%2Fb" decodes to "/a/../../b" and cleans to "/b", hence the redirect. With
  // connect set, an unclean path is served cleaned instead of redirected. A redirect keeps the
  // query as it was sent, but drops a bare question mark.
  struct Case {
    const char* target;
    bool connect;
    RouteKind kind;
    const char* path;      // Static
    const char* location;  // Redirect
  } cases[] = {
      {"/ws", false, RouteKind::WebSocket, "/ws", ""},
      {"/ws?room=1", false, RouteKind::WebSocket, "/ws", ""},
      {"/w%73", false, RouteKind::WebSocket, "/ws", ""},
      {"http://other.host/ws", false, RouteKind::WebSocket, "/ws", ""},
      {"/ws/", false, RouteKind::Static, "/ws/", ""},
      {"/WS", false, RouteKind::Static, "/WS", ""},
      {"/ws/x", false, RouteKind::Static, "/ws/x", ""},
      {"//ws", false, RouteKind::Redirect, "", "/ws"},
      {"/", false, RouteKind::Static, "/", ""},
      {"/a%20b/", false, RouteKind::Static, "/a b/", ""},
      {"/a//b?x=1", false, RouteKind::Redirect, "", "/a/b?x=1"},
      {"/a/./b/", false, RouteKind::Redirect, "", "/a/b/"},
      {"/a/b/..?", false, RouteKind::Redirect, "", "/a/"},
      {"/../etc/passwd", false, RouteKind::Redirect, "", "/etc/passwd"},
      {"/%2e%2e/etc/passwd", false, RouteKind::Redirect, "", "/etc/passwd"},
      {"/a%2F..%2F..%2Fb", false, RouteKind::Redirect, "", "/b"},
      {"/a//b", true, RouteKind::Static, "/a/b", ""},
      {"/x//a%20b?q=%20", false, RouteKind::Redirect, "", "/x/a%20b?q=%20"},
      // A decoded line break must not reach the Location header as one.
      {"/a//%0d%0aSet-Cookie:%20x", false, RouteKind::Redirect, "", "/a/%0D%0ASet-Cookie:%20x"},
      {"/a%00b", false, RouteKind::BadRequest, "", ""},
      {"/a%zz", false, RouteKind::BadRequest, "", ""},
      {"*", false, RouteKind::BadRequest, "", ""},
      {"example.com:443", true, RouteKind::BadRequest, "", ""},
  };
  Route r;  // reused across cases, as a connection reuses it across requests
  for (const Case& c : cases) {
    route(c.target, c.connect, r);
    EXPECT_EQ(r.kind, c.kind) << c.target;
    // The path is compared just for the kinds that use it; the empty strings in the other rows are
    // fillers, as the reused Route may still hold older text.
    if (c.kind == RouteKind::Static || c.kind == RouteKind::WebSocket) {
      EXPECT_EQ(r.path, c.path) << c.target;
    }
    if (c.kind == RouteKind::Redirect) {
      EXPECT_EQ(r.location, c.location) << c.target;
    }
  }
}

}  // namespace
