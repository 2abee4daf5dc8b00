/*
 * Serves one fitting request from built-in storage; deallocate tells the two memories apart by
 * address.
 */
#include "websocket/wait_slot.h"

#include <new>

void* WaitSlot::allocate(std::size_t bytes) {
  if (used_ || bytes > BYTES) return ::operator new(bytes);
  used_ = true;
  return storage_;
}

void WaitSlot::deallocate(void* p) {
  if (p == storage_) {
    used_ = false;
  } else {
    ::operator delete(p);
  }
}
