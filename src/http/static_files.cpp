/*
 * Turns a decoded path into a reply: serveFile opens it relative to the root descriptor, looks at
 * what was opened with fstat and picks a redirect, an error, serveRegular or serveListing. Both of
 * these settle the preconditions first, so a 304 or 412 costs no reading of content. Apart from a
 * few first bytes to find a type, file contents are not read here: the reply takes over the open
 * descriptor together with offsets and lengths, while a listing is built in memory. System
 * failures travel as errno until errorReply maps them to a status.
 */
#include "http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/date.h"
#include "http/listing.h"
#include "http/content_sniffer.h"
#include "http/extension_types.h"
#include "http/path.h"
#include "http/range.h"
#include "server/file_descriptor.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace {

// Used for directories too, as O_RDONLY is what reading their entries needs; O_NOCTTY keeps an
// opened terminal from becoming the controlling one.
constexpr int OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Whatever is not listed, such as running out of descriptors (EMFILE), counts as the server's own
// failure and gives 500.
void errorReply(Reply& out, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      textReply(out, 404);
      break;
    case EACCES:
    case EPERM:
      textReply(out, 403);
      break;
    default:
      textReply(out, 500);
  }
}

std::string_view lastSegment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

// A redirect relative to the current URL, so it holds behind any prefix a proxy
// may have added; the name goes in as one escaped segment.
void localRedirect(Reply& out, std::string_view before, std::string_view segment,
                   std::string_view after, std::string_view query) {
  std::string location(before);
  appendEscapedSegment(location, segment);
  location.append(after);
  appendQuery(location, query);
  redirectReply(out, location);
}

void appendContentRange(std::string& out, const ByteRange& r, std::uint64_t size) {
  out.append("bytes ");
  appendDecimal(out, r.first);
  out.push_back('-');
  // The last position is inclusive: first 0 and length 500 of 1234 bytes give "bytes 0-499/1234".
  // The length must be at least 1.
  appendDecimal(out, r.first + r.length - 1);
  out.push_back('/');
  appendDecimal(out, size);
}

// Two 64-bit numbers give 32 hex digits, lowest four bits first; the generator is per thread, so
// it needs no lock.
std::string makeBoundary() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = rng();
    for (int j = 0; j < 16; ++j, v >>= 4) b.push_back(LOWER_HEX_DIGITS[v & 0xF]);
  }
  return b;
}

void addLastModified(Reply& out, std::int64_t mtime) {
  out.fields.append("Last-Modified: ");
  appendHttpDate(out.fields, mtime);
  out.fields.append("\r\n");
}

// True when the preconditions settled the answer.
bool answerPreconditions(const FileRequest& req, std::int64_t mtime, Reply& out) {
  switch (evaluatePreconditions(req.conditions, req.getOrHead, mtime)) {
    case Precondition::Proceed:
      return false;
    case Precondition::NotModified:
      out.reset();
      out.status = 304;
      addLastModified(out, mtime);
      return true;
    case Precondition::Failed:
      textReply(out, 412);
      return true;
  }
  return false;
}

// The type from the name's extension, else from the file's first bytes; nullopt
// (with errno set) when those cannot be read.
std::optional<std::string_view> contentTypeOf(const FileDescriptor& fd, std::string_view name) {
  const std::string_view type = contentTypeByExtension(name);
  if (!type.empty()) return type;
  char head[512];
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  if (n < 0) return std::nullopt;
  return sniffContentType(std::string_view(head, static_cast<std::size_t>(n)));
}

void unsatisfiableReply(Reply& out, std::uint64_t size) {
  textReply(out, 416);
  out.fields.append("Content-Range: bytes */");
  appendDecimal(out.fields, size);
  out.fields.append("\r\n");
}

void singleRangeReply(Reply& out, std::string_view type, const ByteRange& range, std::uint64_t size) {
  out.addField("Content-Type", type);
  out.fields.append("Content-Range: ");
  appendContentRange(out.fields, range, size);
  out.fields.append("\r\n");
  FilePart& p = out.addPart();
  p.offset = range.first;
  p.length = range.length;
}

// Each range as a part of its own, under its own head, between boundaries.
void multipartReply(Reply& out, std::string_view type, const std::vector<ByteRange>& ranges,
                    std::uint64_t size) {
  const std::string boundary = makeBoundary();
  out.fields.append("Content-Type: multipart/byteranges; boundary=");
  out.fields.append(boundary);
  out.fields.append("\r\n");
  for (const ByteRange& r : ranges) {
    FilePart& p = out.addPart();
    // The line break before a boundary belongs to the boundary, so later parts add it after the
    // previous part's bytes; the first part follows the head directly.
    if (out.partCount > 1) p.prefix.append("\r\n");
    p.prefix.append("--");
    p.prefix.append(boundary);
    p.prefix.append("\r\nContent-Type: ");
    p.prefix.append(type);
    p.prefix.append("\r\nContent-Range: ");
    appendContentRange(p.prefix, r, size);
    p.prefix.append("\r\n\r\n");
    p.offset = r.first;
    p.length = r.length;
  }
  out.trailer.append("\r\n--");
  out.trailer.append(boundary);
  out.trailer.append("--\r\n");
}

void serveRegular(FileDescriptor fd, const struct stat& st, std::string_view name,
                  const FileRequest& req, Reply& out) {
  const std::int64_t mtime = st.st_mtim.tv_sec;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (answerPreconditions(req, mtime, out)) return;
  const std::optional<std::string_view> type = contentTypeOf(fd, name);
  if (!type) return errorReply(out, errno);

  // Keeps its memory, and its old contents, between requests; a Whole outcome returns before they
  // are looked at.
  thread_local std::vector<ByteRange> ranges;
  RangeOutcome outcome = RangeOutcome::Whole;
  // An If-Range that does not hold leaves the outcome at Whole: the client gets the complete
  // current file instead of a piece that does not fit its copy.
  if (req.range && ifRangeAllows(req.ifRange, mtime)) outcome = parseRange(*req.range, size, ranges);
  if (outcome == RangeOutcome::Unsatisfiable) return unsatisfiableReply(out, size);

  out.addField("Accept-Ranges", "bytes");
  addLastModified(out, mtime);
  // Moved only now, since contentTypeOf needed the descriptor; on the earlier returns it goes away
  // with the parameter `fd`.
  out.file = std::move(fd);
  if (outcome == RangeOutcome::Whole) {
    out.status = 200;
    out.addField("Content-Type", *type);
    out.addPart().length = size;
    return;
  }
  out.status = 206;
  if (ranges.size() == 1) return singleRangeReply(out, *type, ranges[0], size);
  multipartReply(out, *type, ranges, size);
}

void serveListing(FileDescriptor fd, const struct stat& st, const FileRequest& req, Reply& out) {
  if (answerPreconditions(req, st.st_mtim.tv_sec, out)) return;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errorReply(out, errno);
  fd.release();  // the DIR owns it now
  std::vector<ListingEntry> entries;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Links are followed to see whether they lead to a directory, and some file systems give no
    // type; a dangling link is listed as a non-directory.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat target;
      isDir = ::fstatat(::dirfd(dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({std::string(name), isDir});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return errorReply(out, err);

  out.reset();
  out.addField("Content-Type", "text/html; charset=utf-8");
  addLastModified(out, st.st_mtim.tv_sec);
  out.body = renderListing(std::move(entries));
}

}  // namespace

void serveFile(int rootFd, const FileRequest& req, Reply& out) {
  out.reset();
  std::string_view path = req.path;
  constexpr std::string_view INDEX = "/index.html";
  // Decided by name alone, before anything is opened: "/x/index.html" is sent to "./", which
  // resolves to "/x/".
  if (path.size() >= INDEX.size() && path.substr(path.size() - INDEX.size()) == INDEX) {
    return localRedirect(out, "./", "", "", req.query);
  }

  // The name relative to the root, without the closing slash that would make
  // the kernel refuse a file.
  thread_local std::string name;
  name.assign(path.substr(1));
  while (!name.empty() && name.back() == '/') name.pop_back();
  // This is the root itself: openat refuses an empty name.
  if (name.empty()) name.push_back('.');

  FileDescriptor fd(::openat(rootFd, name.c_str(), OPEN_FLAGS));
  if (!fd) return errorReply(out, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errorReply(out, errno);

  const bool slashed = path.back() == '/';
  if (S_ISDIR(st.st_mode)) {
    // "/docs" is sent to "docs/", so that relative links in the page resolve inside the directory.
    if (!slashed) return localRedirect(out, "", lastSegment(path), "/", req.query);
    FileDescriptor index(::openat(fd.get(), "index.html", OPEN_FLAGS));
    struct stat indexSt;
    // An index that exists but cannot be opened gives its error rather than a listing; a missing
    // one, or one that is not a regular file, falls through to the listing.
    if (!index && errno != ENOENT) return errorReply(out, errno);
    if (index && ::fstat(index.get(), &indexSt) == 0 && S_ISREG(indexSt.st_mode)) {
      return serveRegular(std::move(index), indexSt, "index.html", req, out);
    }
    return serveListing(std::move(fd), st, req, out);
  }
  if (!S_ISREG(st.st_mode)) return textReply(out, 403);
  // "/a.txt/" is sent to "../a.txt", which resolves to "/a.txt".
  if (slashed) return localRedirect(out, "../", lastSegment(path), "", req.query);
  serveRegular(std::move(fd), st, name, req, out);
}
