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

std::int64_t ServerState::addConnection(const std::string& id) {
  ++ConnectedIDs[id];
  return static_cast<std::int64_t>(ConnectedIDs.size());
}

std::int64_t ServerState::removeConnection(const std::string& id) {
  auto it = ConnectedIDs.find(id);
  if (it != ConnectedIDs.end() && --it->second < 1) {
    ConnectedIDs.erase(it);
    JoinedIDs.erase(id);
    IDToChunk.erase(id);
  }
  return static_cast<std::int64_t>(ConnectedIDs.size());
}

std::int64_t ServerState::greenCountLocked() const {
  return std::count_if(Chunks.begin(), Chunks.end(),
                       [](const Chunk& c) { return c.Status == ChunkStatus::Green; });
}

ServerState::JoinOutcome ServerState::joinLocked(const std::string& id) {
  if (JoinedIDs.contains(id)) return {JoinOutcome::AlreadyJoined};
  if (greenCountLocked() >= static_cast<std::int64_t>(Chunks.size())) return {JoinOutcome::Full};
  auto orange = std::find_if(Chunks.begin(), Chunks.end(),
                             [](const Chunk& c) { return c.Status == ChunkStatus::Orange; });
  if (orange == Chunks.end()) return {JoinOutcome::NoOrange};
  orange->Status = ChunkStatus::Green;
  orange->Timer = JOIN_TICKS;
  JoinedIDs[id] = true;
  IDToChunk[id] = orange->ID;
  return {JoinOutcome::Joined, orange->ID, static_cast<std::int64_t>(JoinedIDs.size())};
}

ServerState::TickOutcome ServerState::countDownLocked() {
  TickOutcome out;
  for (Chunk& c : Chunks) {
    if (c.Timer <= 0) continue;
    --c.Timer;
    out.updated = true;
    if (c.Timer > 0) continue;
    c.Status = ChunkStatus::Gray;
    auto holder = std::find_if(IDToChunk.begin(), IDToChunk.end(),
                               [&](const auto& entry) { return entry.second == c.ID; });
    if (holder == IDToChunk.end()) continue;
    out.expiredHolders.push_back(holder->first);
    JoinedIDs.erase(holder->first);
    IDToChunk.erase(holder);
  }
  return out;
}
