#pragma once
#include <cstddef>
#include <cstdint>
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

// The one shared board and who is connected, joined, and holding which chunk. A plain
// value with no lock of its own: the server keeps it behind its state lock, and reaching
// it at all means holding that lock.
class ServerState {
 public:
  explicit ServerState(std::int64_t minClients);
  // Starts from a board mid-game instead of a fresh one, for tests that need greens with
  // running timers; the chunks' IDs must run 1, 2, ... in order. Nobody is connected.
  ServerState(std::int64_t minClients, std::vector<Chunk> chunks);

  const std::int64_t minClients;

  const std::vector<Chunk>& chunks() const { return chunks_; }
  // Open connections per connected client ID.
  const std::unordered_map<std::string, std::int64_t>& connectedIDs() const { return connectedIDs_; }
  const std::unordered_map<std::string, bool>& joinedIDs() const { return joinedIDs_; }
  // The chunk each joined client ID holds.
  const std::unordered_map<std::string, std::int64_t>& idToChunk() const { return idToChunk_; }
  bool isJoined(const std::string& id) const { return joinedIDs_.contains(id); }
  // Distinct connected client IDs.
  std::size_t connectedCount() const { return connectedIDs_.size(); }

  // Resizes the board to cover every connected client ID and recolours every chunk
  // that is not green.
  void updateStatuses();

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
  JoinOutcome join(const std::string& id);

  std::int64_t greenCount() const;

  struct TickOutcome {
    bool updated = false;                      // some timer was counted down
    std::vector<std::string> expiredHolders;   // holders whose chunk ran out, in list order
  };
  // Counts every green chunk's timer down; a chunk that reaches 0 turns gray and its
  // holder is no longer joined.
  TickOutcome countDown();

 private:
  std::vector<Chunk> chunks_;
  std::unordered_map<std::string, std::int64_t> connectedIDs_;
  std::unordered_map<std::string, bool> joinedIDs_;
  std::unordered_map<std::string, std::int64_t> idToChunk_;
};

inline constexpr std::int64_t JOIN_TICKS = 20;
