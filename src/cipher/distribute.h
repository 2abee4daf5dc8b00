#pragma once

struct App;

// Hands every joined client ID one piece: the first half of the IDs in byte order
// (rounded up) consecutive pieces of the enciphered text, the rest pieces of the key.
// Only connections whose join is running get them. The caller holds the state lock.
void distributeCipher(App& app);
