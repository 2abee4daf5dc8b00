#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <vector>

#include "websocket/shared_frames.h"

// The frames a connection has yet to write, oldest first. No I/O and no lock of its own:
// the connection's send guard covers it. Writing from the front costs no more than the
// bytes written, however long the queue.
class SendQueue {
 public:
  bool empty() const { return head_ == entries_.size(); }
  // Bytes not yet written.
  std::size_t bytes() const { return bytes_; }

  void push(SharedFrames frames);
  // Points `out` at the bytes not yet written, oldest first; returns how many it filled.
  std::size_t gather(std::span<iovec> out) const;
  // The first `n` of those bytes have been written.
  void consume(std::size_t n);
  // Forgets everything; the room goes back.
  void clear();

 private:
  // A drained queue keeps this much room, so a connection that is sent one message at a
  // time does not allocate for each; a longer queue's room goes back.
  static constexpr std::size_t KEPT_ENTRIES = 4;

  std::vector<SharedFrames> entries_;
  std::size_t head_ = 0;     // the first entry not yet written whole
  std::size_t written_ = 0;  // bytes of entries_[head_] already written
  std::size_t bytes_ = 0;
};
