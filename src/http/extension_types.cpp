/*
 * Finds a content type from the last extension of a file name. The name is cut to what follows its
 * final slash and dot, lower-cased, and looked up in a fixed table, then in a MIME table given by
 * the caller or read from the system. The returned view points into a string literal or into that
 * MIME table, so the table must outlive it.
 */
#include "http/extension_types.h"

#include <array>

#include "text/ascii.h"

namespace {

struct Known {
  std::string_view ext;
  std::string_view type;
};

// Types the page's own files need; these win over the system file, whose entries
// vary between machines.
constexpr std::array<Known, 19> BUILT_IN = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"xml", "text/xml; charset=utf-8"},
    {"avif", "image/avif"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view contentTypeByExtension(std::string_view fileName, const MimeTable& system) {
  std::size_t slash = fileName.rfind('/');
  // Without this cut, a dot in a directory name would count: "a.d/readme" would give the extension
  // "d/readme".
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view extView = fileName.substr(dot + 1);
  // 32 is also the size of `buf`, so the copy below cannot run past it. A name ending in a dot, or
  // with a longer extension, gets no type.
  if (extView.empty() || extView.size() > 32) return {};
  char buf[32];
  for (std::size_t i = 0; i < extView.size(); ++i) buf[i] = asciiLower(extView[i]);
  std::string_view ext(buf, extView.size());
  for (const Known& k : BUILT_IN) {
    if (k.ext == ext) return k.type;
  }
  auto it = system.find(std::string(ext));
  return it == system.end() ? std::string_view{} : std::string_view(it->second);
}

std::string_view contentTypeByExtension(std::string_view fileName) {
  return contentTypeByExtension(fileName, systemMimeTypes());
}
