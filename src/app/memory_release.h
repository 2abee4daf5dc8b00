#pragma once
#include <boost/asio/io_context.hpp>
#include <cstddef>

// Gives freed memory back to the system after many connections have come or gone. The
// allocator keeps what was freed for reuse: after a crowd has gone, a server with few
// players would go on holding the memory of the crowd; after a surge of arrivals, the
// memory of their handshakes would lie in holes between the connections that stayed.
class MemoryRelease {
 public:
  // Called now and then with the number of open connections; returns true when it
  // released memory.
  bool check(std::size_t connections);

  // Released when at least this many connections have gone since the peak, and at least
  // half of it; and again when the last connection of such a crowd has gone, so that its
  // stragglers do not keep theirs.
  static constexpr std::size_t MIN_DEPARTED = 256;
  // Released when at least this many have arrived since the last release (or the lowest
  // count after it) and no more arrive.
  static constexpr std::size_t MIN_ARRIVED = 256;

 private:
  std::size_t peak_ = 0;
  std::size_t low_ = 0;       // the fewest connections since the last release
  std::size_t previous_ = 0;  // the count at the last check
  bool crowdLeft_ = false;    // released for a crowd that has not wholly gone yet
};

// The event loop keeps the record it holds for each open socket once the socket closes,
// for the next one. Records made during a burst of connections lie scattered among the
// connections' own memory and pin its pages after the crowd has gone; made here, before
// any connection, the first `count` of them lie together. Stops early at the descriptor
// limit.
void reserveSocketStates(boost::asio::io_context& io, std::size_t count);

// Enough for the crowds the server is measured with; about 200 bytes each.
constexpr std::size_t RESERVED_SOCKET_STATES = 8192;
