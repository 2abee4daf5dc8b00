#pragma once
#include <chrono>
#include <system_error>

// Whether a failed accept is worth retrying: the process or system ran out of
// descriptors or memory, or one pending connection failed before it was taken.
// Anything else means the listener itself is broken.
bool isTemporaryAcceptError(std::error_code ec);

// The pause after a temporary accept failure, given the pause before it (zero
// after a success): 5 ms, then doubling, at most 1 s.
std::chrono::milliseconds nextAcceptPause(std::chrono::milliseconds previous);
