#include "server/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <random>

namespace {

// Seeds from getrandom(2), the kernel's entropy pool, so that nothing the generator
// yields (the start-up key above all) follows from the time the process started.
// std::random_device stands in should the system call be missing.
std::mt19937_64 seededEngine() {
  std::array<std::uint32_t, 16> words{};
  auto* bytes = reinterpret_cast<unsigned char*>(words.data());
  std::size_t filled = 0;
  while (filled < sizeof words) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof words - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof words) {
    std::random_device device;
    for (auto& w : words) w = device();
  }
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

struct SharedGenerator {
  std::mutex mu;
  std::mt19937_64 engine = seededEngine();
};

SharedGenerator& generator() {
  static SharedGenerator g;
  return g;
}

}  // namespace

std::uint64_t uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()>& draw) {
  if (bound == 0) return 0;
  // 2^64 mod bound: the words below it are the surplus that a plain modulo would fold
  // onto the smallest results.
  const std::uint64_t threshold = (0 - bound) % bound;
  std::uint64_t word;
  do {
    word = draw();
  } while (word < threshold);
  return word % bound;
}

std::uint64_t randomBelow(std::uint64_t bound) {
  SharedGenerator& g = generator();
  std::lock_guard lock(g.mu);
  return uniformBelow(bound, [&] { return g.engine(); });
}

std::string generateRandomKey(std::int64_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string key;
  if (length <= 0) return key;
  key.reserve(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) key.push_back(alphabet[randomBelow(26)]);
  return key;
}
