/*
 * Passes each board change through the pacer: it is either encoded, sent and its cost reported, or
 * only counted as held back.
 */
#include "connections/broadcast.h"

#include "app/app.h"
#include "connections/messages.h"

namespace {

void sendBoard(App& app, const ServerState& state) {
  const std::string json = chunksJson(state.chunks());
  const std::size_t recipients = app.clients.broadcastJson(json, SendKind::Board);
  // The cost uses the uncompressed size: 10,000 bytes taken by 300 connections count as 3,000,000.
  app.boardPacer.broadcasted(state, BoardPacer::Clock::now(), json.size() * recipients);
}

}  // namespace

void broadcastBoard(App& app, const ServerState& state) {
  if (app.boardPacer.mayBroadcast(state, BoardPacer::Clock::now())) {
    sendBoard(app, state);
  } else {
    app.events.boardsHeldBack.add();
  }
}

void startBoardPacing(App& app, boost::asio::any_io_executor executor, double bytesPerSecond) {
  app.withState([&](ServerState& state) {
    // The callback runs later, so it takes the state lock itself. It calls sendBoard directly
    // because mayBroadcast refuses while the wait is still pending.
    app.boardPacer.start(
        state, std::move(executor), [&app] { app.withState([&](ServerState& current) { sendBoard(app, current); }); },
        bytesPerSecond);
  });
}
