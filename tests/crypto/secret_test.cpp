/*
 * Checks that ZeroingAllocator clears memory on release, and that secureWipe zeroes exactly the
 * range it is given. ZeroingAllocator is layered over a test allocator that hands out pieces of
 * one static arena and never reuses them, so a released block's bytes can be read afterwards. All
 * arena state is static and shared by every ArenaAllocator instance, so the fixture resets it
 * before each test. Tests find a block by its start address and check its released flag and that
 * every recorded byte is zero.
 */
#include "core/crypto/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace halyx {
namespace {

// A bump arena that never reuses memory, so a released block can still be read afterwards. Fresh
// blocks are filled with 0xCC, so bytes that were never written are not zero by accident.
struct Arena {
  // One allocation: its start, the byte count actually requested (before rounding up), and whether
  // deallocate has been called for it.
  struct Block {
    std::uint8_t* data;
    std::size_t size;
    bool released;
  };
  alignas(std::max_align_t) static inline std::uint8_t storage[1 << 16];
  // Bump offset into storage; it only grows until reset.
  static inline std::size_t used = 0;
  static inline std::vector<Block> blocks;

  // Only the bookkeeping is reset. Old bytes stay in storage, but allocate refills each new block
  // with 0xCC.
  static void reset() {
    used = 0;
    blocks.clear();
  }
  static const Block& find(const void* data) {
    const auto found = std::find_if(blocks.begin(), blocks.end(),
                                    [data](const Block& block) { return block.data == data; });
    EXPECT_NE(found, blocks.end());
    return *found;
  }
};

template <class T>
struct ArenaAllocator {
  using value_type = T;
  ArenaAllocator() = default;
  // Lets containers rebind the allocator to other element types; with no per-instance state there
  // is nothing to copy.
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t count) {
    // Rounds the request up to a multiple of max_align_t's alignment so the next block stays
    // aligned. Where that alignment is 16, 10 bytes take 16 and 1000 take 1008.
    const std::size_t size = (count * sizeof(T) + alignof(std::max_align_t) - 1) /
                             alignof(std::max_align_t) * alignof(std::max_align_t);
    // The 64 KiB arena is never reclaimed within a test, so the total of all rounded requests must
    // fit or std::bad_alloc is thrown.
    if (Arena::used + size > sizeof Arena::storage) throw std::bad_alloc();
    std::uint8_t* block = Arena::storage + Arena::used;
    Arena::used += size;
    // Only the requested bytes are filled and recorded, so the alignment padding is never checked.
    std::fill_n(block, count * sizeof(T), 0xCC);
    Arena::blocks.push_back({block, count * sizeof(T), false});
    return reinterpret_cast<T*>(block);
  }
  // Only marks the block as released, leaving its bytes in place for the test to inspect.
  void deallocate(T* data, std::size_t) {
    for (auto& block : Arena::blocks) {
      if (block.data == reinterpret_cast<std::uint8_t*>(data)) block.released = true;
    }
  }
  // Every instance draws from the same static arena, so any two compare equal and may free each
  // other's blocks.
  template <class U>
  bool operator==(const ArenaAllocator<U>&) const {
    return true;
  }
};

using ArenaSecret = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t, ArenaAllocator<std::uint8_t>>>;

bool allZero(const Arena::Block& block) {
  return std::all_of(block.data, block.data + block.size, [](std::uint8_t b) { return b == 0; });
}

class ZeroingAllocatorTest : public ::testing::Test {
 protected:
  // Each test starts with an empty arena, so addresses and block records from earlier tests cannot
  // match.
  void SetUp() override { Arena::reset(); }
};

TEST_F(ZeroingAllocatorTest, WipesTheWholeCapacityOnRelease) {
  const std::uint8_t* block = nullptr;
  {
    ArenaSecret secret;
    secret.reserve(64);
    // Capacity stays at 64 while only 10 bytes hold data, so the expected size of 64 shows that
    // the wipe covers the whole capacity, not just the size.
    secret.assign(10, 0xAB);  // 10 bytes used, 54 bytes of capacity never written
    block = secret.data();
  }
  const Arena::Block& released = Arena::find(block);
  EXPECT_TRUE(released.released);
  EXPECT_EQ(released.size, 64u);
  EXPECT_TRUE(allZero(released));
}

TEST_F(ZeroingAllocatorTest, WipesTheOldBlockWhenGrowing) {
  ArenaSecret secret(16, 0xAB);
  const std::uint8_t* oldBlock = secret.data();
  // 1000 exceeds the capacity of 16, so the vector moves to a new block and hands the old one back
  // to the allocator.
  secret.resize(1000, 0xCD);
  ASSERT_NE(secret.data(), oldBlock);
  const Arena::Block& old = Arena::find(oldBlock);
  EXPECT_TRUE(old.released);
  EXPECT_TRUE(allZero(old));
  // The live copy keeps its contents.
  EXPECT_EQ(secret[0], 0xAB);
  EXPECT_EQ(secret[999], 0xCD);
  EXPECT_FALSE(Arena::find(secret.data()).released);
}

TEST(SecureWipe, ZeroesTheRangeOnlyAndAcceptsNothing) {
  std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Only bytes 2..5 change; the bytes on both sides must keep their values.
  secureWipe(bytes + 2, 4);
  const std::vector<std::uint8_t> expected = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), expected);
  // A null pointer and a zero length must both return without touching memory; bytes[0] staying 1
  // shows the zero-length call changed nothing.
  secureWipe(nullptr, 16);
  secureWipe(bytes, 0);
  EXPECT_EQ(bytes[0], 1);
}

}  // namespace
}  // namespace halyx
