/*
 * Compares the chunk board of a server state with its holder and connection maps and returns text
 * for the first rule found broken. The pass over the chunks also remembers the last green index,
 * which the length check after a recomputation needs.
 */
#include "support/state_invariants.h"

#include <algorithm>
#include <set>

namespace testing_state {

std::string checkInvariants(ServerState& s, bool recomputed) {
  const auto n = static_cast<std::int64_t>(s.chunks().size());
  // Stays -1 without a green chunk, so that lastGreen + 1 is 0 and cannot lengthen the expected
  // board.
  std::int64_t lastGreen = -1;
  for (std::int64_t i = 0; i < n; ++i) {
    const Chunk& c = s.chunks()[i];
    if (c.ID != i + 1) return "chunk at " + std::to_string(i) + " has ID " + std::to_string(c.ID);
    const bool green = c.Status == ChunkStatus::Green;
    if (green != (c.Timer > 0)) return "chunk " + std::to_string(c.ID) + ": green iff timer > 0";
    if (c.Timer < 0 || c.Timer > JOIN_TICKS) return "timer out of range";
    if (green) lastGreen = i;
  }
  if (s.joinedIDs().size() != s.idToChunk().size()) return "JoinedIDs and IDToChunk differ in size";
  std::set<std::int64_t> held;
  for (const auto& [id, chunk] : s.idToChunk()) {
    if (!s.joinedIDs().contains(id)) return "holder " + id + " not joined";
    if (!s.connectedIDs().contains(id)) return "holder " + id + " not connected";
    // The range test comes first, so a chunk number outside 1..n is reported instead of used as an
    // index.
    if (chunk < 1 || chunk > n || s.chunks()[chunk - 1].Status != ChunkStatus::Green)
      return "holder " + id + " holds a chunk that is not green";
    if (!held.insert(chunk).second) return "two holders of chunk " + std::to_string(chunk);
  }
  for (const auto& [id, count] : s.connectedIDs())
    if (count < 1) return "count below 1 for " + id;
  if (n < s.minClients) return "board shorter than minClients";
  if (recomputed) {
    const auto unique = static_cast<std::int64_t>(s.connectedIDs().size());
    const std::int64_t target = std::max(s.minClients, unique);
    // With minClients 2, 3 connected IDs and the last green chunk at index 4, target is 3 but n
    // must be 5.
    if (n != std::max(target, lastGreen + 1)) return "length after recomputation";
    for (std::int64_t i = 0; i < n; ++i) {
      const Chunk& c = s.chunks()[i];
      if (c.Status == ChunkStatus::Green) continue;
      if (c.Status != (i < unique ? ChunkStatus::Orange : ChunkStatus::Gray))
        return "colour of chunk " + std::to_string(c.ID);
    }
  }
  return "";
}

}  // namespace testing_state
