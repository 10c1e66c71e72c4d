// uf2.h: UF2 images for the verifier board. The RP2350 boot loader copies each 512-byte block's
// payload to flash as its USB drive receives the file; the program later patches the image's
// account-id block by searching the file for its magic, so that block must sit whole inside one
// block's payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halyx {

inline constexpr std::uint32_t kUf2MagicStart0 = 0x0A324655;
inline constexpr std::uint32_t kUf2MagicStart1 = 0x9E5D5157;
inline constexpr std::uint32_t kUf2MagicEnd = 0x0AB16F30;
inline constexpr std::uint32_t kUf2FlagFamilyId = 0x00002000;
inline constexpr std::uint32_t kUf2FamilyRp2350ArmSecure = 0xe48bff59;
inline constexpr std::size_t kUf2BlockSize = 512;
inline constexpr std::size_t kUf2HeaderSize = 32;
inline constexpr std::size_t kUf2PayloadSize = 256;
// Where the board maps its flash, and how much of it an image may fill.
inline constexpr std::uint32_t kBoardFlashBase = 0x10000000;
inline constexpr std::size_t kBoardFlashSize = 16 * 1024 * 1024;

// The account-id block: this 16-byte magic, then three 16-byte account ids.
inline constexpr std::size_t kAccountIdBlockSize = 64;
inline constexpr std::uint8_t kAccountIdMagic[16] = {'H', 'A', 'L', 'Y', 'X', 'D', 'M', '-',
                                                      'C', 'F', 'G', '-', 'V', '1', 0,   0};

// Lays `binary` out from the flash base in blocks of 256 payload bytes (the last one padded with
// zeros). Throws for an empty binary, one larger than the flash, or one whose account-id block
// could not be patched in the image (see findAccountIdBlock).
std::vector<std::uint8_t> packUf2(std::span<const std::uint8_t> binary);

// Checks every block of an image as packUf2 writes them: both start magics and the end magic,
// the family-id flag alone with the RP2350 Arm secure family, 256-byte payloads, block numbers
// 0..n-1 in file order with the count n in each, and addresses consecutive from the flash base.
// Returns the payloads joined (the binary, padded to whole blocks); throws naming the first fault.
std::vector<std::uint8_t> unpackUf2(std::span<const std::uint8_t> image);

// Where the program's magic search finds the account-id block in a UF2 file.
struct AccountIdBlockPlace {
  std::size_t fileOffset = 0;  // of the magic in the file
  std::size_t block = 0;       // the block whose payload holds all 64 bytes
  std::uint32_t address = 0;   // flash address of the magic
};

// Checks `image` as unpackUf2 does, then that the account-id magic occurs exactly once in the
// file and that all 64 bytes of the block lie in one block's payload. Throws otherwise.
AccountIdBlockPlace findAccountIdBlock(std::span<const std::uint8_t> image);

// True when `data` contains the account-id magic anywhere.
bool containsAccountIdMagic(std::span<const std::uint8_t> data);

}  // namespace halyx
