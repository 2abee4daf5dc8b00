#include "connections/ticks.h"

#include <unordered_set>

#include "app/app.h"
#include "connections/broadcast.h"
#include "connections/replies.h"

void handleTick(App& app) {
  app.withState([&](ServerState& state) {
    auto outcome = state.countDown();
    if (!outcome.updated) return;
    if (!outcome.expiredHolders.empty()) {
      // Holders leave the maps before any notice, and the notices come before the board.
      const std::unordered_set<std::string> holders(outcome.expiredHolders.begin(), outcome.expiredHolders.end());
      app.events.rejoinNotices.add(app.clients.endJoins(holders, rejoinFrames()));
    }
    state.updateStatuses();
    broadcastBoard(app, state);
  });
}
