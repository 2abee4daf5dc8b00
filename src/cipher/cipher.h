#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Shifts every ASCII letter of text by an amount taken from the key byte at the letter's
// byte offset (modulo the key length). Capitals shift by (k - 65) mod 256; small letters
// by the same rule applied to the first UTF-8 byte of the upper case of U+00kk. Every
// other valid character is copied byte for byte, and a byte that does not begin a valid
// UTF-8 sequence becomes U+FFFD (EF BF BD) while using up one key position.
// With an empty key there is no key byte to take: letters are then copied unchanged.
// Start-up refuses an empty key whenever the plain text holds a letter, so that case
// only guards against a crash.
std::string caesarCipher(std::string_view text, std::string_view key);

// Cuts text into `parts` consecutive pieces that put together give it back byte for
// byte. Each cut is first placed so that the byte lengths differ by at most one, the
// longer pieces first, then moved on to the end of the character it falls in (at most
// three bytes), so that no piece holds a broken character: pieces of ASCII text keep
// those lengths exactly. Fewer than one part gives an empty list.
std::vector<std::string> splitText(std::string_view text, std::int64_t parts);
