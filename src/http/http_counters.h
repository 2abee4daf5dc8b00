#pragma once
#include <array>
#include <cstddef>

#include "stats/tally.h"

// What the HTTP listener has done since start, for the metrics.
struct HttpCounters {
  static constexpr std::size_t STATUS_CLASSES = 5;

  // Responses written, by status class: 1xx (a WebSocket switch) to 5xx.
  std::array<Tally, STATUS_CLASSES> responses;
  // Accepts that failed for a passing reason and paused the listener.
  Tally acceptPauses;

  void countResponse(unsigned status) {
    if (status >= 100 && status < 600) responses[status / 100 - 1].add();
  }
};
