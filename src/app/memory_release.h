#pragma once
#include <boost/asio/io_context.hpp>
#include <cstddef>

// Gives freed memory back to the system after many connections have gone. The allocator
// keeps what a burst of arrivals freed for reuse, so a server that had thousands of
// players and now has few would go on holding the memory of the crowd.
class MemoryRelease {
 public:
  // Called now and then with the number of open connections; returns true when it
  // released memory.
  bool check(std::size_t connections);

  // At least this many connections must have gone since the peak, and at least half of
  // it. Once that has released memory, it is released again when the last connection
  // has gone, so that the stragglers of a crowd do not keep theirs.
  static constexpr std::size_t MIN_DEPARTED = 256;

 private:
  std::size_t peak_ = 0;
  bool crowdLeft_ = false;  // released for a crowd that has not wholly gone yet
};

// The event loop keeps the record it holds for each open socket once the socket closes,
// for the next one. Records made during a burst of connections lie scattered among the
// connections' own memory and pin its pages after the crowd has gone; made here, before
// any connection, the first `count` of them lie together. Stops early at the descriptor
// limit.
void reserveSocketStates(boost::asio::io_context& io, std::size_t count);

// Enough for the crowds the server is measured with; about 200 bytes each.
constexpr std::size_t RESERVED_SOCKET_STATES = 8192;
