#include "websocket/send_queue.h"

void SendQueue::push(SharedFrames frames) {
  // Written entries leave in one move once they are half of the room, so each entry is
  // moved at most once on average.
  if (head_ > 0 && head_ * 2 >= entries_.size()) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_ += frames->size();
  entries_.push_back(std::move(frames));
}

std::size_t SendQueue::gather(std::span<iovec> out) const {
  std::size_t count = 0;
  for (std::size_t i = head_; i < entries_.size() && count < out.size(); ++i, ++count) {
    const std::string& frames = *entries_[i];
    const std::size_t skip = i == head_ ? written_ : 0;
    out[count] = {const_cast<char*>(frames.data()) + skip, frames.size() - skip};
  }
  return count;
}

void SendQueue::consume(std::size_t n) {
  bytes_ -= n;
  while (n > 0) {
    const std::size_t left = entries_[head_]->size() - written_;
    if (n < left) {
      written_ += n;
      return;
    }
    n -= left;
    written_ = 0;
    entries_[head_++].reset();
  }
  if (empty()) {
    if (entries_.capacity() > KEPT_ENTRIES) {
      clear();
    } else {
      entries_.clear();
      head_ = 0;
    }
  }
}

void SendQueue::clear() {
  std::vector<SharedFrames>().swap(entries_);
  head_ = written_ = bytes_ = 0;
}
