#include "app/memory_release.h"

#include <malloc.h>

#include <algorithm>

bool MemoryRelease::check(std::size_t connections) {
  peak_ = std::max(peak_, connections);
  const std::size_t departed = peak_ - connections;
  if (departed < MIN_DEPARTED || departed < peak_ / 2) return false;
  ::malloc_trim(0);
  peak_ = connections;
  return true;
}
