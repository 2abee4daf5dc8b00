#pragma once

class App;
class ServerState;

// Hands every joined client ID its piece of the puzzle. Only connections whose join is
// running get one; a piece nobody can receive is skipped, but still counted, so the next
// client ID gets the piece it would have got anyway. Called with the state in hand.
void distributeCipher(App& app, const ServerState& state);
