/*
 * Checks that a content type is chosen from the first bytes of a body. Signatures are tried on
 * hand-made heads, and what matches none of them falls back to plain text or, if it holds binary
 * bytes, to application/octet-stream. Two helpers build the heads whose inner offsets or lengths
 * have to be right, for MP3 and MP4.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/content_sniffer.h"

namespace {

using namespace std::string_literals;

// The first 512 bytes of an MPEG-1 layer III stream at 128 kbit/s, 44.1 kHz:
// frames of 417 bytes, so the second header sits at 417.
std::string mp3Frames(bool secondHeader) {
  // The zero filler is binary, so a head that is not recognised as MP3 ends as
  // application/octet-stream and not as text.
  std::string s(512, '\0');
  s.replace(0, 4, "\xFF\xFB\x90\x64");
  // The four bytes take up 417 to 420, inside the 512. Without them the first header stands alone,
  // which is not enough to be called MP3.
  if (secondHeader) s.replace(417, 4, "\xFF\xFB\x90\x64");
  return s;
}

std::string mp4Header(const std::string& major, const std::string& compatible) {
  // The s suffix keeps the zero bytes, at which a plain C string would end.
  std::string box = "ftyp" + major + "\x00\x00\x02\x00"s + compatible;
  std::string size(4, '\0');
  // The size is a four-byte big-endian number that counts itself, hence the 4. "mp42" with "isom"
  // makes 16 bytes of box, so 20 is stored. Only the last byte is set, so the whole box must stay
  // below 256 bytes.
  size[3] = static_cast<char>(box.size() + 4);
  // The literal is split because a hex escape takes every hex digit after it, and the "f" of
  // "free" would be read as part of it.
  return size + box + "\x00\x00\x00\x08" "free"s;
}

// Leading blanks are skipped for HTML and XML but not for PDF. An HTML tag counts only when a
// blank or ">" follows, so "<br/>" and the cut-off "<html" are plain text.
TEST(HttpMime, Sniff) {
  struct Case {
    const char* name;
    // Rows with zero bytes that matter need the s suffix: without it "abc\x00def" would shrink to
    // "abc" and be taken for text.
    std::string head;
    const char* type;
  } cases[] = {
      {"doctype", "<!DOCTYPE html><p>x", "text/html; charset=utf-8"},
      {"doctype any case, leading blanks", " \t\r\n<!doctype HTML>", "text/html; charset=utf-8"},
      {"tag with space", "<html lang=en>", "text/html; charset=utf-8"},
      {"comment", "<!-- note -->", "text/html; charset=utf-8"},
      {"short tag", "<b>bold</b>", "text/html; charset=utf-8"},
      {"tag must end", "<br/>", "text/plain; charset=utf-8"},
      {"longer word is no tag", "<brand>", "text/plain; charset=utf-8"},
      {"tag cut off", "<html", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case sensitive", "<?XML version", "text/plain; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf not after blanks", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"gif87", "GIF87a\x01\x00", "image/gif"},
      {"gif89", "GIF89a\x01\x00", "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"bmp", "BM\x36\x00", "image/bmp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"aiff", "FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
      {"mp3 frames", mp3Frames(true), "audio/mpeg"},
      {"mp3 header alone", mp3Frames(false), "application/octet-stream"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"mp4 major brand", mp4Header("mp42", "isom"), "video/mp4"},
      {"mp4 compatible brand", mp4Header("isom", "iso2mp41"), "video/mp4"},
      {"ftyp of another kind", mp4Header("qt  ", "qt  "), "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08\x42\x82\x84webm"s,
       "video/webm"},
      {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"truetype", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B"s, "font/otf"},
      {"collection", "ttcf\x00\x01"s, "font/collection"},
      {"eot", std::string(34, '\x01') + "LP\x00\x00"s, "application/vnd.ms-fontobject"},
      {"plain text", "just words\nand lines\t\x1B[0m", "text/plain; charset=utf-8"},
      {"utf-8 text", "caf\xC3\xA9", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary", "abc\x00" "def"s, "application/octet-stream"},
      {"form feed is text", "a\x0C" "b", "text/plain; charset=utf-8"},
      {"vertical tab is binary", "a\x0B" "b", "application/octet-stream"},
      {"binary byte past 512 is not seen", std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
  };
  // The last row passes 513 bytes, with the only binary one at offset 512, so it shows that the
  // function limits its own reading to the first 512.
  for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.head), c.type) << c.name;
}

}  // namespace
