#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Raw DEFLATE for permessage-deflate (RFC 7692), one message at a time with no window
// kept between messages (no context takeover either way). Each thread has its own
// compressor and decompressor, made on first use: a connection holds none.

// Messages shorter than this go out plain: below it the compressed form is about as long.
inline constexpr std::size_t COMPRESS_MIN_BYTES = 64;

// `payload` compressed, ending with a flush whose 00 00 ff ff tail is removed: the
// payload of a compressed message.
std::string deflateMessage(std::string_view payload);

enum class InflateOutcome : std::uint8_t {
  Done,
  TooBig,   // the message inflates to more than the limit; inflating stopped there
  Corrupt,  // not valid DEFLATE data
};

// Inflates the payload of a compressed message into `out` (replacing what it held).
// Stops as soon as the output passes `limit` bytes, so a small message that would inflate
// to gigabytes costs no more than `limit` bytes of work and memory.
InflateOutcome inflateMessage(std::string_view compressed, std::size_t limit, std::string& out);
