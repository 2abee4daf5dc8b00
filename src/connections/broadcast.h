#pragma once

class App;
class ServerState;

// Sends every registered connection the board as it stands. Called with the state in
// hand (inside App::withState): the board leaves in the order of the changes. A board
// that a connection has not begun to receive is replaced by this one.
void broadcastBoard(App& app, const ServerState& state);
