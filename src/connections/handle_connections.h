#pragma once
#include "http/upgrade.h"

class App;

// The hook through which the HTTP layer hands requests for "/ws" to the game: it derives
// the client ID, checks the handshake and answers it; on success the socket becomes a
// GameConnection that arrives, is read until it ends, and departs.
UpgradeHandler handleConnections(App& app);
