#pragma once

class App;
class ServerState;

// Sends every registered connection the board as it stands. Called with the state in
// hand (inside App::withState): the board leaves in the order of the changes.
void broadcastBoard(App& app, const ServerState& state);
