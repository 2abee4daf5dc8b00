#pragma once
#include <cstdio>
#include <cstdlib>

// A property a fuzz target holds: when it fails, the target names it and aborts, so
// libFuzzer keeps the input.
[[noreturn]] inline void fuzzCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define CHECK(condition) \
  do {                   \
    if (!(condition)) fuzzCheckFailed(#condition, __FILE__, __LINE__); \
  } while (0)
