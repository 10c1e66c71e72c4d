// puzzle.cpp: the sign-up puzzle search. Each attempt copies the SHA-256 state kept after the
// challenge and hashes only the short hex suffix, with OpenSSL's SHA-256, which uses the CPU's
// SHA instructions where present.
#include "core/crypto/puzzle.h"

// The EVP digest interface allocates a provider context on every copy, which would cost more than
// the hash itself; the plain SHA-256 state is copied by value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halyx {
namespace {

constexpr std::uint32_t kMaxBits = 28;
// Attempts a thread takes at a time: small enough that a stop or a found nonce ends the search
// within milliseconds, large enough that handing out blocks costs nothing measurable.
constexpr std::uint64_t kBlockSize = 1 << 14;
constexpr auto kStopPollInterval = std::chrono::milliseconds(10);
constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// Lowercase hex of n without leading zeros into `out` (at least 16 bytes); returns the length.
std::size_t writeHex(std::uint64_t n, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char reversed[16];
  std::size_t length = 0;
  do {
    reversed[length++] = kDigits[n & 0xf];
    n >>= 4;
  } while (n != 0);
  std::reverse_copy(reversed, reversed + length, out);
  return length;
}

bool meets(const SHA256_CTX& challengeState, std::uint64_t n, int bits) {
  char hex[16];
  const std::size_t length = writeHex(n, hex);
  SHA256_CTX state = challengeState;
  SHA256_Update(&state, hex, length);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &state);
  return leadingZeroBits(digest) >= bits;
}

// The search shared by all threads. Blocks of n are handed out in increasing order, and a block
// is only started while it lies below the best n found so far; so when every thread is done,
// every n below `best` has been tried and `best` is the smallest solution.
struct Search {
  SHA256_CTX challengeState;
  int bits = 0;
  std::atomic<std::uint64_t> nextBlock{0};
  std::atomic<std::uint64_t> best{kNotFound};
  std::atomic<bool> cancelled{false};

  void offer(std::uint64_t n) {
    std::uint64_t current = best.load();
    while (n < current && !best.compare_exchange_weak(current, n)) {
    }
  }

  void run() {
    while (!cancelled.load(std::memory_order_relaxed)) {
      const std::uint64_t start = nextBlock.fetch_add(kBlockSize);
      if (start >= best.load()) return;
      for (std::uint64_t n = start; n < start + kBlockSize; ++n) {
        if (meets(challengeState, n, bits)) {
          offer(n);
          break;
        }
      }
    }
  }
};

}  // namespace

int leadingZeroBits(const std::uint8_t* digest) {
  int count = 0;
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    if (digest[i] == 0) {
      count += 8;
      continue;
    }
    return count + std::countl_zero(digest[i]);
  }
  return count;
}

std::string solveSignupPuzzle(std::string_view challenge, std::int32_t bits, const StopRequested& stop) {
  if (static_cast<std::uint32_t>(bits) > kMaxBits) {
    throw std::runtime_error("The relay asked for an unreasonable sign-up puzzle.");
  }
  Search search;
  search.bits = bits;
  SHA256_Init(&search.challengeState);
  SHA256_Update(&search.challengeState, challenge.data(), challenge.size());

  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> threads;
  for (unsigned i = running; i > 0; --i) {
    threads.emplace_back([&] {
      search.run();
      std::lock_guard lock(mutex);
      if (--running == 0) finished.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, kStopPollInterval, [&] { return running == 0; })) {
      lock.unlock();
      if (stop && stop()) search.cancelled = true;
      lock.lock();
    }
  }
  threads.clear();
  if (search.cancelled) throw std::runtime_error("The sign-up puzzle was cancelled.");
  char hex[16];
  return std::string(hex, writeHex(search.best.load(), hex));
}

}  // namespace halyx
