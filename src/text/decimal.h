#pragma once
#include <charconv>
#include <concepts>
#include <limits>
#include <string>

// Appends `value` in decimal, with a "-" for a negative one and no padding: the form
// of numbers in header fields and JSON.
template <std::integral T>
void appendDecimal(std::string& out, T value) {
  char digits[std::numeric_limits<T>::digits10 + 2];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
