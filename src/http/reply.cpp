/*
 * Fills a Reply and turns it into the head of an HTTP response. A reply is reset, given a status,
 * fields and a body or file parts, and then appendHead writes it out, working out the length from
 * those contents.
 */
#include "http/reply.h"

#include "http/date.h"
#include "http/reason_phrase.h"
#include "text/decimal.h"

// `parts` keeps its elements, and only `partCount` goes to zero, so addPart can reuse their prefix
// buffers.
void Reply::reset() {
  status = 200;
  fields.clear();
  body.clear();
  file.reset();
  partCount = 0;
  trailer.clear();
}

void Reply::addField(std::string_view name, std::string_view value) {
  fields.append(name);
  fields.append(": ");
  fields.append(value);
  fields.append("\r\n");
}

// The reference lasts until the next addPart, which may grow the vector and move its elements.
FilePart& Reply::addPart() {
  if (partCount == parts.size()) parts.emplace_back();
  FilePart& p = parts[partCount++];
  p.prefix.clear();
  p.offset = 0;
  p.length = 0;
  return p;
}

// With a file, `body` is not counted: two parts with 80-byte prefixes and 100 file bytes each,
// plus a 20-byte trailer, make 380.
std::uint64_t Reply::contentLength() const {
  if (!fromFile()) return body.size();
  std::uint64_t n = trailer.size();
  for (std::size_t i = 0; i < partCount; ++i) n += parts[i].prefix.size() + parts[i].length;
  return n;
}

// Resets first, so extra fields must be added after this call.
void textReply(Reply& r, unsigned status) {
  r.reset();
  r.status = status;
  r.addField("Content-Type", "text/plain; charset=utf-8");
  r.addField("X-Content-Type-Options", "nosniff");
  appendDecimal(r.body, status);
  r.body.push_back(' ');
  r.body.append(status == 404 ? std::string_view("page not found") : reasonPhrase(status));
  r.body.push_back('\n');
}

void redirectReply(Reply& r, std::string_view location) {
  r.reset();
  r.status = 301;
  r.addField("Location", location);
}

void appendHead(std::string& out, const Reply& r, bool close, bool keepAliveFor10, std::int64_t now) {
  out.append("HTTP/1.1 ");
  appendDecimal(out, r.status);
  out.push_back(' ');
  out.append(reasonPhrase(r.status));
  out.append("\r\n");
  out.append(r.fields);
  // A 304 has no body, and its length would be that of the 200 it stands for.
  if (r.status != 304) {
    out.append("Content-Length: ");
    appendDecimal(out, r.contentLength());
    out.append("\r\n");
  }
  // `close` wins over `keepAliveFor10`. With neither no Connection line is written, since HTTP/1.1
  // connections persist by default.
  if (close) {
    out.append("Connection: close\r\n");
  } else if (keepAliveFor10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("Date: ");
  appendHttpDate(out, now);
  // The first line break ends the Date line, the second is the empty line that closes the head.
  out.append("\r\n\r\n");
}
