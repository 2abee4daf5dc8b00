#pragma once
#include <cstddef>

// Room inside a connection for the one wait it keeps pending on its socket, so that an
// idle connection holds no memory of the event loop's beyond the socket's own record.
// A wait that does not fit, or a second one at the same time, takes ordinary memory.
class WaitSlot {
 public:
  static constexpr std::size_t BYTES = 112;  // the wait takes 104 in a release build
  void* allocate(std::size_t bytes);
  void deallocate(void* p);

 private:
  alignas(std::max_align_t) unsigned char storage_[BYTES];
  bool used_ = false;
};

// Hands a wait's memory out of a WaitSlot (an allocator for asio::bind_allocator).
template <class T>
class WaitSlotAllocator {
 public:
  using value_type = T;
  explicit WaitSlotAllocator(WaitSlot& slot) : slot_(&slot) {}
  template <class U>
  WaitSlotAllocator(const WaitSlotAllocator<U>& other) : slot_(other.slot()) {}
  T* allocate(std::size_t n) { return static_cast<T*>(slot_->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { slot_->deallocate(p); }
  WaitSlot* slot() const { return slot_; }
  template <class U>
  bool operator==(const WaitSlotAllocator<U>& other) const { return slot_ == other.slot(); }

 private:
  WaitSlot* slot_;
};
