// firmware_fixture.cpp: board images and firmware places for tests.
#include "support/firmware_fixture.h"

#include <cstdint>
#include <cstdio>

#include "support/file_text.h"
#include "support/hex.h"

namespace halyx::test {
namespace {

constexpr std::size_t kUf2BlockSize = 512;
constexpr std::size_t kUf2Blocks = 4;
constexpr std::size_t kIdBlockInPayload = 64;

// Stores `value` lowest byte first at at..at+3, e.g. 0x00002000 becomes 00 20 00 00. operator[]
// does not check bounds, so `bytes` must already be long enough.
void putLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string idBytes(const std::string& id) {
  // An empty id becomes 16 zero bytes, the same width that 32 hex characters decode to.
  if (id.empty()) return std::string(16, '\0');
  const Bytes bytes = fromHex(id);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// 32 hex digits plus the terminating zero need 33 chars; n = 255 gives thirty zeros followed by
// "ff".
std::string idText(unsigned n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

std::string uf2Image(const std::string& id1, const std::string& id2, const std::string& id3) {
  // The image starts as 4 × 512 = 2048 zero bytes, and every header field below is written into
  // it.
  std::string image(kUf2Blocks * kUf2BlockSize, '\0');
  for (std::size_t block = 0; block < kUf2Blocks; ++block) {
    const std::size_t at = block * kUf2BlockSize;
    putLittleEndian(image, at, 0x0A324655);        // first start magic
    putLittleEndian(image, at + 4, 0x9E5D5157);    // second start magic
    putLittleEndian(image, at + 8, 0x00002000);    // family id present
    // Each block's target address steps by its 256-byte payload, so block 2 gets 0x10000200.
    putLittleEndian(image, at + 12, 0x10000000 + static_cast<std::uint32_t>(block) * 256);
    putLittleEndian(image, at + 16, 256);          // payload size
    putLittleEndian(image, at + 20, static_cast<std::uint32_t>(block));
    putLittleEndian(image, at + 24, kUf2Blocks);
    putLittleEndian(image, at + 28, 0xE48BFF59);   // RP2350 Arm secure family
    // Fills each payload with a pattern that depends on the block, wrapping to char; block 1 at i
    // = 2 gives 31 + 14 + 1 = 46.
    for (std::size_t i = 0; i < 256; ++i) image[at + 32 + i] = static_cast<char>(block * 31 + i * 7 + 1);
    putLittleEndian(image, at + 508, 0x0AB16F30);  // end magic
  }
  // A 16-byte header followed by three 16-byte ids makes 64 bytes.
  const std::string block = std::string("HALYXDM-CFG-V1\0\0", 16) + idBytes(id1) + idBytes(id2) + idBytes(id3);
  // Lands 512 + 32 + 64 = 608 bytes into the image, inside block 1's payload, and overwrites 64 of
  // its pattern bytes.
  image.replace(kUf2BlockSize + 32 + kIdBlockInPayload, block.size(), block);
  return image;
}

HexSource ScriptedIds::source() {
  // Ignores the requested count and cycles through `ids` by calls modulo the size: two ids give
  // ids[0], ids[1], ids[0]. The lambda captures `this`, so the ScriptedIds must outlive the
  // source.
  return [this](std::size_t /*count*/) { return ids[calls++ % ids.size()]; };
}

FirmwareMachine::FirmwareMachine()
    : places_{dir_.path() / "data" / "HalyxDM", dir_.path() / "bin"} {
  // Only the program folder is created, which leaves the data root empty; the base image is then
  // written there.
  std::filesystem::create_directories(places_.programDir);
  writeFileText(baseImage(), uf2Image());
}

std::filesystem::path FirmwareMachine::slotFile(const std::string& profile) const {
  // Only builds the path; neither the file nor its folder is created.
  return dir_.path() / "profiles" / profile / "firmware-slot.txt";
}

}  // namespace halyx::test
