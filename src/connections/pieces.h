#pragma once

struct App;

// Hands every joined client ID its piece of the puzzle. Only connections whose join is
// running get one; a piece nobody can receive is skipped, but still counted, so the next
// client ID gets the piece it would have got anyway. The caller holds the state lock.
void distributeCipher(App& app);
