#include "connections/broadcast.h"

#include "app/app.h"
#include "connections/messages.h"

void broadcastBoard(App& app, const ServerState& state) { app.clients.broadcastJson(chunksJson(state.chunks()), SendKind::Board); }
