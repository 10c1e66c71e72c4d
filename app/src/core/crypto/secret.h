// secret.h: how secret bytes are held. Keys, shared secrets and plaintexts live in SecretBytes,
// whose storage is overwritten with zeros before it goes back to the allocator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halyx {

// Writes zeros over [data, data + size) with the crypto library's non-elidable zeroing.
// Does nothing for a null pointer or a zero size.
void secureWipe(void* data, std::size_t size);

// Zeroes every byte the string owns (its whole capacity, not only its size), then empties it.
void wipeString(std::string& text);

// An allocator that wipes the whole allocated block before freeing it. A growing vector frees its
// old block through deallocate, so growth wipes the old copy too. `Backing` does the raw
// allocation (tests pass an arena so they can look at released blocks).
template <class T, class Backing = std::allocator<T>>
struct ZeroingAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ZeroingAllocator<U, typename std::allocator_traits<Backing>::template rebind_alloc<U>>;
  };

  ZeroingAllocator() noexcept = default;
  template <class U, class B>
  ZeroingAllocator(const ZeroingAllocator<U, B>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t count) { return Backing{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secureWipe(block, count * sizeof(T));
    Backing{}.deallocate(block, count);
  }

  template <class U, class B>
  bool operator==(const ZeroingAllocator<U, B>&) const noexcept {
    return true;
  }
};

// Plain bytes: public values (ciphertexts, public keys, signatures, nonces, digests).
using Bytes = std::vector<std::uint8_t>;

// Secret bytes: wiped on release and on growth.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// A read-only view of bytes. Strings are viewed as their bytes, without a terminator.
class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class Alloc>
  ByteView(const std::vector<std::uint8_t, Alloc>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  template <std::size_t N>
  constexpr ByteView(const std::array<std::uint8_t, N>& bytes) : data_(bytes.data()), size_(N) {}
  ByteView(std::string_view text)
      : data_(reinterpret_cast<const std::uint8_t*>(text.data())), size_(text.size()) {}
  ByteView(const std::string& text) : ByteView(std::string_view(text)) {}
  ByteView(const char* text) : ByteView(std::string_view(text)) {}

  constexpr const std::uint8_t* data() const { return data_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const std::uint8_t* begin() const { return data_; }
  constexpr const std::uint8_t* end() const { return data_ + size_; }
  constexpr std::uint8_t operator[](std::size_t index) const { return data_[index]; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace halyx
