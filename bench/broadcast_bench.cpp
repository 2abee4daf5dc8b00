// The in-memory costs on the broadcast path: encoding the board once per broadcast,
// and reading one join request.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "connections/incoming.h"
#include "connections/messages.h"
#include "websocket/frame.h"

namespace {

// A busy board: one chunk held, the others open.
std::vector<Chunk> boardOf(std::int64_t size) {
  std::vector<Chunk> chunks;
  for (std::int64_t id = 1; id <= size; ++id) {
    chunks.push_back(id == 1 ? Chunk{id, ChunkStatus::Green, 17} : Chunk{id, ChunkStatus::Orange, 0});
  }
  return chunks;
}

void BM_EncodeChunksMessage(benchmark::State& state) {
  const std::vector<Chunk> chunks = boardOf(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string frames = plainMessageFrames(chunksJson(chunks));
    bytes = frames.size();
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeChunksMessage)->Arg(4)->Arg(1000);

void BM_ClassifyJoinRequest(benchmark::State& state) {
  for (auto _ : state) {
    Incoming kind = classifyMessage(R"({"action":"join"})");
    benchmark::DoNotOptimize(kind);
  }
}
BENCHMARK(BM_ClassifyJoinRequest);

}  // namespace

BENCHMARK_MAIN();
