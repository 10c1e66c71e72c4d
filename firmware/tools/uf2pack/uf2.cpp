// uf2.cpp: packing and checking UF2 images for the RP2350 boot loader.
#include "uf2pack/uf2.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace halyx {
namespace {

// The end magic is the last 32-bit word of every block.
constexpr std::size_t kEndMagicOffset = kUf2BlockSize - 4;

// Assembles four bytes as little-endian, the byte order of every UF2 header field; writeLe32 is
// its inverse.
std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(value >> (8 * i));
}

std::string hex32(std::uint32_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  // Eight nibbles from the most significant down, so the text always has ten characters, as in
  // main's hex32.
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xf];
  return text;
}

// Searches for the whole magic sequence from `from` onward and returns data.end() when it is
// absent, which callers test against.
std::span<const std::uint8_t>::iterator findMagic(std::span<const std::uint8_t> data,
                                                  std::span<const std::uint8_t>::iterator from) {
  return std::search(from, data.end(), std::begin(kAccountIdMagic), std::end(kAccountIdMagic));
}

// Accepts a block only when every field matches what packUf2 writes for position index in a file
// of count blocks. For block 3 of a 10-block file that means number 3, count 10, a payload size of
// kUf2PayloadSize and target kBoardFlashBase + 3 × kUf2PayloadSize.
void checkBlock(const std::uint8_t* block, std::size_t index, std::size_t count) {
  const std::string name = "UF2 block " + std::to_string(index);
  if (readLe32(block) != kUf2MagicStart0 || readLe32(block + 4) != kUf2MagicStart1) {
    throw std::runtime_error(name + " has a bad start magic");
  }
  if (readLe32(block + kEndMagicOffset) != kUf2MagicEnd) throw std::runtime_error(name + " has a bad end magic");
  // The flags word must equal the family-id flag exactly, so any other flag bit set alongside it
  // is refused.
  if (readLe32(block + 8) != kUf2FlagFamilyId) {
    throw std::runtime_error(name + " has flags " + hex32(readLe32(block + 8)) + ", not the family-id flag alone");
  }
  if (readLe32(block + 28) != kUf2FamilyRp2350ArmSecure) {
    throw std::runtime_error(name + " is for family " + hex32(readLe32(block + 28)) +
                             ", not the RP2350 Arm secure family");
  }
  if (readLe32(block + 16) != kUf2PayloadSize) {
    throw std::runtime_error(name + " carries " + std::to_string(readLe32(block + 16)) + " bytes, not 256");
  }
  if (readLe32(block + 20) != index) {
    throw std::runtime_error(name + " is numbered " + std::to_string(readLe32(block + 20)));
  }
  if (readLe32(block + 24) != count) {
    throw std::runtime_error(name + " counts " + std::to_string(readLe32(block + 24)) + " blocks in a file of " +
                             std::to_string(count));
  }
  const std::uint32_t expected = kBoardFlashBase + std::uint32_t(index * kUf2PayloadSize);
  if (readLe32(block + 12) != expected) {
    throw std::runtime_error(name + " targets " + hex32(readLe32(block + 12)) + ", not " + hex32(expected));
  }
}

}  // namespace

bool containsAccountIdMagic(std::span<const std::uint8_t> data) { return findMagic(data, data.begin()) != data.end(); }

std::vector<std::uint8_t> unpackUf2(std::span<const std::uint8_t> image) {
  if (image.empty()) throw std::runtime_error("the UF2 file is empty");
  if (image.size() % kUf2BlockSize != 0) {
    throw std::runtime_error("the UF2 file is not a whole number of 512-byte blocks");
  }
  const std::size_t count = image.size() / kUf2BlockSize;
  // Checked before any block is read, so an oversized image fails without walking its blocks.
  if (count * kUf2PayloadSize > kBoardFlashSize) throw std::runtime_error("the UF2 file is larger than the board's flash");
  std::vector<std::uint8_t> binary;
  binary.reserve(count * kUf2PayloadSize);
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* block = image.data() + index * kUf2BlockSize;
    checkBlock(block, index, count);
    // Only the payload bytes are kept, so the concatenation rebuilds flash contents from
    // kBoardFlashBase, including the zero padding of the last block.
    binary.insert(binary.end(), block + kUf2HeaderSize, block + kUf2HeaderSize + kUf2PayloadSize);
  }
  return binary;
}

AccountIdBlockPlace findAccountIdBlock(std::span<const std::uint8_t> image) {
  // Unpacking first validates every block, so a malformed image throws here before the magic is
  // searched for.
  const std::vector<std::uint8_t> binary = unpackUf2(image);
  // The search runs over the image rather than the binary because a patch must rewrite contiguous
  // bytes at one file offset.
  const auto first = findMagic(image, image.begin());
  if (first == image.end()) {
    // Magic that shows only in the unpacked binary was split by the header between two blocks.
    if (containsAccountIdMagic(binary)) {
      throw std::runtime_error("the account-id block crosses a UF2 block boundary");
    }
    throw std::runtime_error("the firmware has no account-id block");
  }
  // Searching again from the byte after the first hit also catches a second copy overlapping the
  // first.
  if (findMagic(image, first + 1) != image.end()) {
    throw std::runtime_error("the account-id magic appears more than once in the UF2 file");
  }
  AccountIdBlockPlace place;
  place.fileOffset = std::size_t(first - image.begin());
  place.block = place.fileOffset / kUf2BlockSize;
  const std::size_t within = place.fileOffset % kUf2BlockSize;
  // within is the offset inside its block; the whole account-id block must lie after the header
  // and end within the payload, not in the padding or the end magic.
  if (within < kUf2HeaderSize || within + kAccountIdBlockSize > kUf2HeaderSize + kUf2PayloadSize) {
    throw std::runtime_error("the account-id block does not lie inside one UF2 block's payload");
  }
  // The address is the flash base plus the payloads of the earlier blocks plus the offset into
  // this payload: magic at header end + 16 in block 2 maps to kBoardFlashBase + 2 ×
  // kUf2PayloadSize + 16.
  place.address = kBoardFlashBase + std::uint32_t(place.block * kUf2PayloadSize + within - kUf2HeaderSize);
  return place;
}

std::vector<std::uint8_t> packUf2(std::span<const std::uint8_t> binary) {
  if (binary.empty()) throw std::runtime_error("the firmware binary is empty");
  if (binary.size() > kBoardFlashSize) throw std::runtime_error("the firmware binary is larger than the board's flash");
  // Rounds up: a binary one byte longer than two payloads needs three blocks.
  const std::size_t count = (binary.size() + kUf2PayloadSize - 1) / kUf2PayloadSize;
  // Zero-filled, so the unused tail of the last payload and the bytes between payload and end
  // magic are zero.
  std::vector<std::uint8_t> image(count * kUf2BlockSize, 0);
  for (std::size_t index = 0; index < count; ++index) {
    std::uint8_t* block = image.data() + index * kUf2BlockSize;
    writeLe32(block, kUf2MagicStart0);
    writeLe32(block + 4, kUf2MagicStart1);
    writeLe32(block + 8, kUf2FlagFamilyId);
    writeLe32(block + 12, kBoardFlashBase + std::uint32_t(index * kUf2PayloadSize));
    writeLe32(block + 16, std::uint32_t(kUf2PayloadSize));
    writeLe32(block + 20, std::uint32_t(index));
    writeLe32(block + 24, std::uint32_t(count));
    writeLe32(block + 28, kUf2FamilyRp2350ArmSecure);
    const std::size_t start = index * kUf2PayloadSize;
    // Only the last block can get less than a full payload; its remainder is binary.size() minus
    // start.
    const std::size_t length = std::min(kUf2PayloadSize, binary.size() - start);
    std::copy_n(binary.begin() + std::ptrdiff_t(start), length, block + kUf2HeaderSize);
    writeLe32(block + kEndMagicOffset, kUf2MagicEnd);
  }
  // An image the program could not patch is no use to it: refuse it here rather than at sign-up.
  if (containsAccountIdMagic(binary)) findAccountIdBlock(image);
  return image;
}

}  // namespace halyx
