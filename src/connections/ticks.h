#pragma once

class App;

// One tick of the join timer, in one hold of the state lock: counts every green chunk
// down; a chunk that runs out turns gray, its holder is no longer joined and each of the
// holder's connections is told it may join again; then the board is recomputed and
// broadcast. A tick with nothing green does nothing at all.
void handleTick(App& app);
