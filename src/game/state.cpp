#include "game/state.h"

#include <algorithm>

std::string_view statusText(ChunkStatus s) {
  switch (s) {
    case ChunkStatus::Gray: return "gray";
    case ChunkStatus::Orange: return "orange";
    case ChunkStatus::Green: return "green";
  }
  return "gray";
}

ServerState::ServerState(std::int64_t minClients) : minClients(minClients) {
  Chunks.reserve(static_cast<std::size_t>(std::max<std::int64_t>(minClients, 0)));
  for (std::int64_t i = 0; i < minClients; ++i) Chunks.push_back(Chunk{i + 1, ChunkStatus::Gray, 0});
}

void ServerState::updateStatuses() {
  std::lock_guard lock(mu);
  updateStatusesLocked();
}

void ServerState::updateStatusesLocked() {
  const auto uniqueCount = static_cast<std::int64_t>(ConnectedIDs.size());
  const std::int64_t targetChunks = std::max(minClients, uniqueCount);

  while (static_cast<std::int64_t>(Chunks.size()) < targetChunks) {
    Chunks.push_back(Chunk{static_cast<std::int64_t>(Chunks.size()) + 1, ChunkStatus::Gray, 0});
  }
  // Only the last chunk is looked at: a green chunk at the end stops the shrinking,
  // a green chunk further in does not.
  while (static_cast<std::int64_t>(Chunks.size()) > targetChunks &&
         Chunks.back().Status != ChunkStatus::Green) {
    Chunks.pop_back();
  }
  for (std::size_t i = 0; i < Chunks.size(); ++i) {
    Chunk& c = Chunks[i];
    if (c.Status == ChunkStatus::Green) continue;
    c.Status = static_cast<std::int64_t>(i) < uniqueCount ? ChunkStatus::Orange : ChunkStatus::Gray;
  }
}

std::vector<Chunk> ServerState::snapshotChunks() {
  std::lock_guard lock(mu);
  return Chunks;
}
