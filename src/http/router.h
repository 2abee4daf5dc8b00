#pragma once
#include <string>
#include <string_view>

// Where a request goes, decided from its method and target alone.
enum class RouteKind {
  WebSocket,   // the path is exactly "/ws"
  Redirect,    // 301 to `location`: the path was not in clean form
  Static,      // the file server, for the clean, decoded `path`
  BadRequest,  // no path to serve: odd target form, broken escape, NUL byte
};

struct Route {
  RouteKind kind = RouteKind::BadRequest;
  std::string path;        // decoded and clean (Static)
  std::string location;    // escaped clean path plus the query (Redirect)
  std::string_view query;  // as sent, points into the target
};

// Fills `out`, reusing its buffers from the previous request on the connection.
// `isConnect`: CONNECT requests are never redirected.
void route(std::string_view target, bool isConnect, Route& out);
