#pragma once
#include <string>

#include "game/state.h"

namespace testing_state {

// Empty when every invariant of the board holds (the caller must not hold mu), else
// a description of the first one broken. `recomputed`: the board was just recomputed.
std::string checkInvariants(ServerState& s, bool recomputed = true);

}  // namespace testing_state
