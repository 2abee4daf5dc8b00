#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A chunk's status. The wire names are "gray", "orange" and "green".
enum class ChunkStatus : std::uint8_t { Gray, Orange, Green };

std::string_view statusText(ChunkStatus s);

// One slot of the board: its 1-based position, its status, and for a green chunk the
// ticks left before it turns gray (0 otherwise).
struct Chunk {
  std::int64_t ID = 0;
  ChunkStatus Status = ChunkStatus::Gray;
  std::int64_t Timer = 0;

  bool operator==(const Chunk&) const = default;
};

// The one shared board and who is connected, joined, and holding which chunk.
// Every field is guarded by mu, and every method but snapshotChunks expects the caller
// to hold it: a change, its recomputation and the broadcast of the board that results
// happen in one hold, so boards leave in the order of the changes.
struct ServerState {
  explicit ServerState(std::int64_t minClients);

  std::vector<Chunk> Chunks;
  std::unordered_map<std::string, std::int64_t> ConnectedIDs;
  std::unordered_map<std::string, bool> JoinedIDs;
  std::unordered_map<std::string, std::int64_t> IDToChunk;
  std::mutex mu;

  const std::int64_t minClients;

  // Resizes the board to cover every connected client ID and recolours every chunk
  // that is not green.
  void updateStatuses();

  // A copy of the chunk list taken under mu.
  std::vector<Chunk> snapshotChunks();

  // Counts one more open connection of `id`; returns the number of distinct connected
  // client IDs.
  std::int64_t addConnection(const std::string& id);
  // Counts one connection of `id` less; its last connection also forgets its join (the
  // chunk it held stays green until its timer runs out). Returns the number of distinct
  // connected client IDs left.
  std::int64_t removeConnection(const std::string& id);

  struct JoinOutcome {
    enum Kind { AlreadyJoined, Full, NoOrange, Joined } kind;
    std::int64_t chunkID = 0;      // Joined: the chunk taken
    std::int64_t joinedCount = 0;  // Joined: joined client IDs, this one included
  };
  // Gives `id` the first orange chunk for 20 ticks, unless it holds one already or no
  // chunk is open. The board is not recomputed.
  JoinOutcome joinLocked(const std::string& id);

  std::int64_t greenCountLocked() const;

  struct TickOutcome {
    bool updated = false;                      // some timer was counted down
    std::vector<std::string> expiredHolders;   // holders whose chunk ran out, in list order
  };
  // Counts every green chunk's timer down; a chunk that reaches 0 turns gray and its
  // holder is no longer joined.
  TickOutcome countDownLocked();
};

inline constexpr std::int64_t JOIN_TICKS = 20;
