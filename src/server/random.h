#pragma once
#include <cstdint>
#include <functional>
#include <string>

// A uniform integer in [0, bound) from the process-wide generator, which is seeded once
// from the operating system's entropy on first use and shared by every thread (draws
// are serialized). A bound of 0 gives 0.
std::uint64_t randomBelow(std::uint64_t bound);

// `length` capital letters A to Z, one draw below 26 per letter; empty for length <= 0.
std::string generateRandomKey(std::int64_t length);

// Reduces draws of full 64-bit words to a uniform integer in [0, bound) by rejecting
// the low words that would make some results more likely than others. A bound of 0
// gives 0 without a draw.
std::uint64_t uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()>& draw);
