#pragma once
#include <chrono>
#include <functional>
#include <stop_token>

struct App;

// One tick of the join timer: counts every green chunk down; a chunk that runs out turns
// gray, its holder is no longer joined and each of the holder's connections is told it
// may join again; then the board is recomputed and broadcast. A tick with nothing green
// does nothing at all.
void handleTick(App& app);

// Calls onTick once per period on a fixed grid counted from its start, until stop is
// requested. The time a tick takes does not shift the grid; ticks that fall due while
// one is handled are not queued: at most one waits, the others are dropped.
void runTicker(std::stop_token stop, std::chrono::nanoseconds period,
               const std::function<void()>& onTick);

// The join timer: handleTick once a second for the life of the process.
[[noreturn]] void tickerLoop(App& app);
