// The two DEFLATE libraries on the message compression is for: a board of 1,000 and of
// 10,000 chunks, raw DEFLATE as permessage-deflate sends it. Reports the time of one
// compression and the compressed size over the plain size (counter "ratio").

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "connections/messages.h"

namespace {

// A board in play: most chunks open, some gray, a few held with their ticks left.
std::vector<Chunk> boardOf(std::int64_t size) {
  std::mt19937 random(7);
  std::vector<Chunk> chunks;
  for (std::int64_t id = 1; id <= size; ++id) {
    const auto draw = random() % 10;
    if (draw < 6) {
      chunks.push_back({id, ChunkStatus::Orange, 0});
    } else if (draw < 9) {
      chunks.push_back({id, ChunkStatus::Gray, 0});
    } else {
      chunks.push_back({id, ChunkStatus::Green, static_cast<std::int64_t>(1 + random() % 20)});
    }
  }
  return chunks;
}

void BM_Zlib(benchmark::State& state) {
  const std::string json = chunksJson(boardOf(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, json.size()) + 16, '\0');
  std::size_t size = 0;
  for (auto _ : state) {
    deflateReset(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
    stream.avail_in = static_cast<uInt>(json.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_SYNC_FLUSH);
    size = out.size() - stream.avail_out - 4;
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&stream);
  state.counters["plain_bytes"] = static_cast<double>(json.size());
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(json.size());
}
// Level -1 is zlib's default (6).
BENCHMARK(BM_Zlib)->ArgsProduct({{1000, 10000}, {1, 6, Z_DEFAULT_COMPRESSION, 9}});

void BM_Libdeflate(benchmark::State& state) {
  const std::string json = chunksJson(boardOf(state.range(0)));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
  std::string out(libdeflate_deflate_compress_bound(compressor, json.size()), '\0');
  std::size_t size = 0;
  for (auto _ : state) {
    size = libdeflate_deflate_compress(compressor, json.data(), json.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(compressor);
  state.counters["plain_bytes"] = static_cast<double>(json.size());
  // The one byte that follows a final block on the wire.
  state.counters["ratio"] = static_cast<double>(size + 1) / static_cast<double>(json.size());
}
BENCHMARK(BM_Libdeflate)->ArgsProduct({{1000, 10000}, {1, 4, 6, 9, 12}});

}  // namespace

BENCHMARK_MAIN();
