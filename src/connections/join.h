#pragma once
#include <string>

class App;
class Connection;

// Handles one join request of `conn`, whose client ID is `clientID`, in one hold of the
// state lock: refusals, taking the first orange chunk, the broadcasts, and on an unlock
// the distribution of the cipher pieces. The joiner hears its answer before the crowd.
void handleJoin(App& app, Connection& conn, const std::string& clientID);
