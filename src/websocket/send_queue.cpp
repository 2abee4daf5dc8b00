/*
 * Keeps a connection's unwritten frames in a vector whose front part, before head_, is already
 * written. The writer calls gather for the buffers, writes, then reports the byte count to
 * consume, with no push or clear in between. Dropped entries stay as null frames until the head
 * passes them.
 */
#include "websocket/send_queue.h"

bool SendQueue::push(SharedFrames frames, SendKind kind) {
  if (kind == SendKind::Board && !empty()) {
    Entry& newest = entries_.back();
    if (newest.kind == SendKind::Board && newest.frames && !begun(entries_.size() - 1)) {
      bytes_ += frames->size();
      bytes_ -= newest.frames->size();
      newest.frames = std::move(frames);
      return true;
    }
  }
  if (kind == SendKind::Pong && pongReplaceable()) drop(pendingPong_);
  compact();
  bytes_ += frames->size();
  ++live_;
  entries_.push_back(Entry{std::move(frames), kind});
  // Taken after compact, which shifts the indices.
  if (kind == SendKind::Pong) pendingPong_ = entries_.size() - 1;
  return false;
}

std::size_t SendQueue::gather(std::span<iovec> out) const {
  std::size_t count = 0;
  for (std::size_t i = head_; i < entries_.size() && count < out.size(); ++i) {
    if (!entries_[i].frames) continue;
    const std::string& frames = *entries_[i].frames;
    const std::size_t skip = i == head_ ? written_ : 0;
    out[count++] = {const_cast<char*>(frames.data()) + skip, frames.size() - skip};
  }
  return count;
}

void SendQueue::consume(std::size_t n) {
  // `n` must not exceed bytes(), or the count wraps and the loop runs past the last entry.
  bytes_ -= n;
  while (n > 0) {
    // With entries of 10 and 5 bytes, consuming 12 finishes the first and leaves written_ at 2 in
    // the second. The head never rests on a dropped entry, so frames is not null here.
    const std::size_t left = entries_[head_].frames->size() - written_;
    if (n < left) {
      written_ += n;
      return;
    }
    n -= left;
    written_ = 0;
    entries_[head_++].frames.reset();
    --live_;
    skipDropped();
  }
  if (!empty()) return;
  if (entries_.capacity() > KEPT_ENTRIES) {
    clear();
  } else {
    entries_.clear();
    head_ = 0;
    pendingPong_ = NONE;
  }
}

void SendQueue::clear() {
  std::vector<Entry>().swap(entries_);
  head_ = written_ = bytes_ = live_ = 0;
  pendingPong_ = NONE;
}

bool SendQueue::pongReplaceable() const {
  return pendingPong_ != NONE && pendingPong_ >= head_ && pendingPong_ < entries_.size() &&
         entries_[pendingPong_].frames && !begun(pendingPong_);
}

void SendQueue::drop(std::size_t i) {
  bytes_ -= entries_[i].frames->size();
  --live_;
  entries_[i].frames.reset();
  pendingPong_ = NONE;
  // Keeps the head on a live entry. written_ needs no reset, as only a pong that has not begun is
  // dropped.
  if (i == head_) skipDropped();
}

void SendQueue::skipDropped() {
  while (head_ < entries_.size() && !entries_[head_].frames) ++head_;
}

// Written entries leave in one move once they are half of the room, so each entry is
// moved at most once on average.
void SendQueue::compact() {
  if (head_ == 0 || head_ * 2 < entries_.size()) return;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
  pendingPong_ = pendingPong_ != NONE && pendingPong_ >= head_ ? pendingPong_ - head_ : NONE;
  head_ = 0;
}
