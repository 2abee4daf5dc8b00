/*
 * Drives the countdown once a second: tickerLoop gives runTicker a callback that runs handleTick,
 * which counts down, notifies expired holders and then refreshes the board.
 */
#include "game/ticker.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "connections/replies.h"
#include "server/app.h"

void handleTick(App& app) {
  bool updated;
  {
    std::lock_guard stateLock(app.state.mu);
    auto outcome = app.state.countDownLocked();
    updated = outcome.updated;
    if (!outcome.expiredHolders.empty()) {
      const std::unordered_set<std::string> holders(outcome.expiredHolders.begin(),
                                                    outcome.expiredHolders.end());
      std::lock_guard registryLock(app.clients.clientsMu);
      for (auto& [conn, client] : app.clients.entries) {
        // Matching by client ID reaches all of a holder's connections, not just the one that
        // joined.
        if (!holders.contains(client.ID)) continue;
        client.Joined = false;
        conn->send(rejoinFrames());
      }
    }
  }
  if (!updated) return;
  app.state.updateStatuses();
  app.broadcastBoard();
}

// Deadlines are multiples of `period` from `start`, so time spent in `onTick` adds no drift.
// `period` must be positive, as it is also a divisor.
void runTicker(std::stop_token stop, std::chrono::nanoseconds period,
               const std::function<void()>& onTick) {
  using clock = std::chrono::steady_clock;
  std::mutex m;
  std::condition_variable_any wake;
  const auto start = clock::now();
  std::int64_t tick = 1;
  for (;;) {
    {
      std::unique_lock lock(m);
      // The predicate is always false, so spurious wakeups do not end the wait; only the deadline
      // or a stop does.
      if (wake.wait_until(lock, stop, start + tick * period, [] { return false; }) || stop.stop_requested())
        return;
    }
    onTick();
    // Of the ticks that fell due meanwhile, the latest waits and is handled at once;
    // the others are dropped, never made up.
    const std::int64_t passed = (clock::now() - start) / period;
    // With one-second ticks, if tick 3 finishes at 5.4 s, `passed` is 5: tick 5 runs at once and 4
    // is dropped. Finishing at 3.2 s gives tick 4.
    tick = passed > tick ? passed : tick + 1;
  }
}

void tickerLoop(App& app) {
  runTicker(std::stop_token{}, std::chrono::seconds(1), [&app] { handleTick(app); });
  std::abort();  // an unstoppable ticker never returns
}
