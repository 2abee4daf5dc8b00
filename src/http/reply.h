#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/file_descriptor.h"

// A run of a file's bytes sent as part of a body, after a text prefix
// (a multipart boundary and part header, or nothing).
struct FilePart {
  std::string prefix;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One response, built before anything is written. Its buffers are kept between
// the requests of a connection, so a steady stream of requests allocates little.
struct Reply {
  unsigned status = 200;
  std::string fields;  // "Name: value\r\n" lines, without Content-Length, Date and Connection
  std::string body;    // the body when it is in memory
  FileDescriptor file; // the body's file, when it comes from a file
  std::vector<FilePart> parts;  // what of `file` to send, in order
  std::size_t partCount = 0;    // parts[0, partCount) are in use
  std::string trailer;          // text after the last part (a closing boundary)

  void reset();
  void addField(std::string_view name, std::string_view value);
  FilePart& addPart();
  bool fromFile() const { return static_cast<bool>(file); }
  // The length the body has when it is sent (also announced for HEAD).
  std::uint64_t contentLength() const;
};

// Makes `r` the short plain-text answer for an error status: "404 page not found"
// for 404, else the code and its reason phrase; always with a closing line feed.
void textReply(Reply& r, unsigned status);

// Makes `r` a 301 to `location`.
void redirectReply(Reply& r, std::string_view location);

// Appends the status line and header fields of `r`, ending with the empty line.
// `keepAliveFor10`: an HTTP/1.0 client asked to keep the connection and may.
void appendHead(std::string& out, const Reply& r, bool close, bool keepAliveFor10, std::int64_t now);
