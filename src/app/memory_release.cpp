/*
 * Compares the connection count with the peak and low since the last release to decide when to
 * trim the heap, and opens sockets in one batch to have their records allocated together.
 */
#include "app/memory_release.h"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <vector>

bool MemoryRelease::check(std::size_t connections) {
  peak_ = std::max(peak_, connections);
  low_ = std::min(low_, connections);
  const std::size_t departed = peak_ - connections;
  // From a peak of 1000, 500 must have gone; from 300, the floor of 256 decides.
  const bool crowdGone = departed >= MIN_DEPARTED && departed >= peak_ / 2;
  const bool lastGone = connections == 0 && crowdLeft_;
  const bool surgeOver = connections >= low_ + MIN_ARRIVED && connections <= previous_;
  previous_ = connections;
  if (!crowdGone && !lastGone && !surgeOver) return false;
  ::malloc_trim(0);
  peak_ = low_ = connections;
  crowdLeft_ = (crowdLeft_ || crowdGone) && connections > 0;
  return true;
}

void reserveSocketStates(boost::asio::io_context& io, std::size_t count) {
  // Holds all sockets open until the return, since one closed earlier would let the next reuse its
  // record.
  std::vector<boost::asio::ip::tcp::socket> sockets;
  sockets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    boost::system::error_code ec;
    sockets.emplace_back(io).open(boost::asio::ip::tcp::v4(), ec);
    if (ec) break;
  }
}
