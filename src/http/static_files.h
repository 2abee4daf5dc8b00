#pragma once
#include <optional>
#include <string_view>

#include "http/conditional.h"
#include "http/reply.h"

// What the file server needs to know of a request.
struct FileRequest {
  std::string_view path;   // decoded and in clean form, starting with "/"
  std::string_view query;  // as sent; kept on redirects
  bool getOrHead = true;
  ConditionalHeaders conditions;
  std::optional<std::string_view> range;
  std::optional<std::string_view> ifRange;
};

// Answers a request for `req.path` from the directory open as `rootFd` into `out`:
// a file (whole, in ranges, or "not modified"), a directory's index.html or its
// listing, a redirect to the canonical name, or an error. Symbolic links are
// followed like any name the operator put into the directory; the path itself can
// never climb above the root since it is clean. Names that are neither files nor
// directories (pipes, devices) are refused with 403: reading one could wait for ever.
// They are opened without waiting (O_NONBLOCK) and closed at once.
void serveFile(int rootFd, const FileRequest& req, Reply& out);
