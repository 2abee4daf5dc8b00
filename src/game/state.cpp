/*
 * Holds the rules of the board. Connections determine its length and how many leading chunks are
 * open, a join turns an open chunk green, and the countdown turns it gray again. Connection
 * changes and countdowns do not recolour the open chunks, so the caller runs updateStatuses
 * afterwards.
 */
#include "game/state.h"

#include <algorithm>
#include <utility>

std::string_view statusText(ChunkStatus s) {
  switch (s) {
    case ChunkStatus::Gray: return "gray";
    case ChunkStatus::Orange: return "orange";
    case ChunkStatus::Green: return "green";
  }
  return "gray";
}

// A negative count reserves nothing and leaves the board empty.
ServerState::ServerState(std::int64_t minClients) : minClients(minClients) {
  chunks_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(minClients, 0)));
  for (std::int64_t i = 0; i < minClients; ++i) chunks_.push_back(Chunk{i + 1, ChunkStatus::Gray, 0});
}

ServerState::ServerState(std::int64_t minClients, std::vector<Chunk> chunks)
    : minClients(minClients), chunks_(std::move(chunks)) {}

// With minClients 3 and five IDs the board has five chunks. When two IDs leave, the target is 3:
// if chunk 4 is green and chunk 5 is not, 5 is dropped and 4 stays.
void ServerState::updateStatuses() {
  const auto uniqueCount = static_cast<std::int64_t>(connectedIDs_.size());
  const std::int64_t targetChunks = std::max(minClients, uniqueCount);

  while (static_cast<std::int64_t>(chunks_.size()) < targetChunks) {
    chunks_.push_back(Chunk{static_cast<std::int64_t>(chunks_.size()) + 1, ChunkStatus::Gray, 0});
  }
  // Only the last chunk is looked at: a green chunk at the end stops the shrinking,
  // a green chunk further in does not.
  while (static_cast<std::int64_t>(chunks_.size()) > targetChunks &&
         chunks_.back().Status != ChunkStatus::Green) {
    chunks_.pop_back();
  }
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    if (c.Status == ChunkStatus::Green) continue;
    // Openness goes by position, and green chunks use up positions too: with two IDs and chunk 1
    // green, chunk 2 is orange and chunk 3 gray.
    c.Status = static_cast<std::int64_t>(i) < uniqueCount ? ChunkStatus::Orange : ChunkStatus::Gray;
  }
}

std::int64_t ServerState::addConnection(const std::string& id) {
  ++connectedIDs_[id];
  return static_cast<std::int64_t>(connectedIDs_.size());
}

// An unknown ID changes nothing. `id` is still read after the first erase, so it must not refer to
// the key inside the table.
std::int64_t ServerState::removeConnection(const std::string& id) {
  auto it = connectedIDs_.find(id);
  if (it != connectedIDs_.end() && --it->second < 1) {
    connectedIDs_.erase(it);
    joinedIDs_.erase(id);
    idToChunk_.erase(id);
  }
  return static_cast<std::int64_t>(connectedIDs_.size());
}

std::int64_t ServerState::greenCount() const {
  return std::count_if(chunks_.begin(), chunks_.end(),
                       [](const Chunk& c) { return c.Status == ChunkStatus::Green; });
}

ServerState::JoinOutcome ServerState::join(const std::string& id) {
  if (joinedIDs_.contains(id)) return {JoinOutcome::AlreadyJoined};
  // An empty board also counts as full, since 0 >= 0.
  if (greenCount() >= static_cast<std::int64_t>(chunks_.size())) return {JoinOutcome::Full};
  auto orange = std::find_if(chunks_.begin(), chunks_.end(),
                             [](const Chunk& c) { return c.Status == ChunkStatus::Orange; });
  if (orange == chunks_.end()) return {JoinOutcome::NoOrange};
  orange->Status = ChunkStatus::Green;
  orange->Timer = JOIN_TICKS;
  joinedIDs_[id] = true;
  idToChunk_[id] = orange->ID;
  return {JoinOutcome::Joined, orange->ID, static_cast<std::int64_t>(joinedIDs_.size())};
}

ServerState::TickOutcome ServerState::countDown() {
  TickOutcome out;
  for (Chunk& c : chunks_) {
    // Chunks that are not running have timer 0 and are skipped. A fresh timer of 20 runs out on
    // the twentieth call.
    if (c.Timer <= 0) continue;
    --c.Timer;
    out.updated = true;
    if (c.Timer > 0) continue;
    c.Status = ChunkStatus::Gray;
    auto holder = std::find_if(idToChunk_.begin(), idToChunk_.end(),
                               [&](const auto& entry) { return entry.second == c.ID; });
    // The holder's last connection may have left earlier; the chunk still turns gray, but there is
    // nobody to report.
    if (holder == idToChunk_.end()) continue;
    out.expiredHolders.push_back(holder->first);
    // `holder` points into idToChunk_, so its key must be used before that entry is erased.
    joinedIDs_.erase(holder->first);
    idToChunk_.erase(holder);
  }
  return out;
}
