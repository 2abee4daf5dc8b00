#include "http/router.h"

#include "http/path.h"

void route(std::string_view target, bool isConnect, Route& out) {
  out.kind = RouteKind::BadRequest;
  out.query = {};
  auto parts = splitTarget(target);
  if (!parts) return;
  out.query = parts->query;
  // The decoded path is what names a file, so it is also what must be clean.
  // The location buffer holds the decoded path until a redirect needs it.
  std::string& decoded = out.location;
  if (!percentDecode(parts->path, decoded)) return;
  // No file name holds a NUL byte, and the C file calls would cut the name there.
  if (decoded.find('\0') != std::string::npos) return;
  if (decoded == "/ws") {
    out.kind = RouteKind::WebSocket;
    out.path = decoded;
    return;
  }
  cleanPath(decoded, out.path);
  if (out.path == decoded || isConnect) {
    out.kind = RouteKind::Static;
    return;
  }
  out.kind = RouteKind::Redirect;
  out.location.clear();
  appendEscapedPath(out.location, out.path);
  appendQuery(out.location, out.query);
}
