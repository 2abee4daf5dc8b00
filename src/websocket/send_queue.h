#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "websocket/shared_frames.h"

// What a queued message is, for what a newer one may do to it.
enum class SendKind : std::uint8_t {
  Message,  // kept and written in its place, whatever comes after
  Board,    // the whole state: a newer board replaces it while it is the newest waiting
  Pong,     // only the answer to the newest ping is owed: a newer pong replaces it
  Close,
};

// The frames a connection has yet to write, oldest first. No I/O and no lock of its own:
// the connection's send guard covers it. Writing from the front costs no more than the
// bytes written, however long the queue.
//
// A message whose first byte has gone out is never touched. A board that has not begun
// is replaced by a newer board when it is the newest item waiting, so a reader that has
// fallen behind gets the newest state, not every state it missed, and nothing is ever
// reordered around another message. A pong that has not begun is dropped when a newer
// pong is queued (answering the newest ping is enough), so a flood of pings holds one.
class SendQueue {
 public:
  // What an entry costs beyond its bytes (the entry, its shared buffer's header and
  // control block), so that many small messages count for what they hold.
  static constexpr std::size_t ENTRY_COST = 96;

  bool empty() const { return head_ == entries_.size(); }
  // Bytes not yet written.
  std::size_t bytes() const { return bytes_; }
  // Memory held, as the queue's bound counts it.
  std::size_t cost() const { return bytes_ + live_ * ENTRY_COST; }

  // Queues `frames`; returns true when it replaced a board that had not begun.
  bool push(SharedFrames frames, SendKind kind);
  // Points `out` at the bytes not yet written, oldest first; returns how many it filled.
  std::size_t gather(std::span<iovec> out) const;
  // The first `n` of those bytes have been written.
  void consume(std::size_t n);
  // Forgets everything; the room goes back.
  void clear();

 private:
  struct Entry {
    SharedFrames frames;  // null once dropped
    SendKind kind;
  };
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  // A drained queue keeps this much room, so a connection that is sent one message at a
  // time does not allocate for each; a longer queue's room goes back.
  static constexpr std::size_t KEPT_ENTRIES = 4;

  bool begun(std::size_t i) const { return i == head_ && written_ > 0; }
  // The pong still waiting, not begun, if there is one.
  bool pongReplaceable() const;
  void drop(std::size_t i);
  // Moves the head past entries that were dropped.
  void skipDropped();
  void compact();

  std::vector<Entry> entries_;
  std::size_t head_ = 0;     // the first entry not yet written whole
  std::size_t written_ = 0;  // bytes of entries_[head_] already written
  std::size_t bytes_ = 0;
  std::size_t live_ = 0;           // entries not yet written whole and not dropped
  std::size_t pendingPong_ = NONE;  // the index of the pong still waiting, if any
};
