#pragma once
#include <string>

#include "game/state.h"

namespace testing_state {

// Empty when every invariant of the board holds, else a description of the first one
// broken. `recomputed`: the board was just recomputed. Takes the state lock, so the
// caller must not hold it.
std::string checkInvariants(ServerState& s, bool recomputed = true);

}  // namespace testing_state
