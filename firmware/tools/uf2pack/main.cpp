// main.cpp: the uf2pack command. Packs the firmware binary into the UF2 image the board's boot
// loader takes, or checks an existing image:
//   uf2pack [--account-block] BINARY IMAGE.uf2
//   uf2pack --check [--account-block] IMAGE.uf2
// An account-id block found in the input must be patchable in the image; --account-block also
// makes its absence an error (the verifier firmware always carries one).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "uf2pack/uf2.h"

namespace {

// Printed on an unknown "--" flag or a wrong count of paths, always with exit code 2.
constexpr const char* kUsage =
    "usage: uf2pack [--account-block] BINARY IMAGE.uf2\n"
    "       uf2pack --check [--account-block] IMAGE.uf2\n";

// Reads a whole file, refusing it from its size on disk before reading when that size exceeds
// limit, with tooLarge as the message. Every failure is a runtime_error that main prints and turns
// into exit code 1.
std::vector<std::uint8_t> readFile(const std::string& path, std::uintmax_t limit, const char* tooLarge) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("cannot read " + path + ": " + error.message());
  if (size > limit) throw std::runtime_error(tooLarge);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching eof is the normal end of reading through istreambuf_iterator; only a failure without
  // eof counts as a read error.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// Writes beside the target and renames over it, so a failed write never leaves half an image.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // A ".tmp" left by an earlier failed run is truncated and reused.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.flush();
    // The stream is tested after the flush, so a failure while writing out buffered bytes is
    // caught too, and the temporary is removed before throwing.
    if (!out) {
      std::remove(temporary.c_str());
      throw std::runtime_error("cannot write " + path);
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot write " + path + ": " + error.message());
  }
}

std::string hex32(std::uint32_t value) {
  // "0x", eight hex digits and the terminator fill exactly 11 bytes: 255 prints as "0x000000ff".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The byte count is whole payloads and can exceed the binary's length, because the last block is
// padded. The account-id line appears only when a block is required or the magic is present;
// findAccountIdBlock throws when it cannot place it, so describe can fail after the image is
// already written.
void describe(const std::string& path, const std::vector<std::uint8_t>& image, bool requireBlock) {
  const std::size_t blocks = image.size() / halyx::kUf2BlockSize;
  std::cout << path << ": " << blocks << " blocks, " << blocks * halyx::kUf2PayloadSize << " bytes from "
            << hex32(halyx::kBoardFlashBase) << "\n";
  if (!requireBlock && !halyx::containsAccountIdMagic(image)) return;
  const halyx::AccountIdBlockPlace place = halyx::findAccountIdBlock(image);
  std::cout << "account-id block at " << hex32(place.address) << " in block " << place.block << "\n";
}

int pack(const std::string& input, const std::string& output, bool requireBlock) {
  const auto binary = readFile(input, halyx::kBoardFlashSize, "the firmware binary is larger than the board's flash");
  if (requireBlock && !halyx::containsAccountIdMagic(binary)) {
    throw std::runtime_error("the firmware has no account-id block");
  }
  const auto image = halyx::packUf2(binary);
  writeFile(output, image);
  describe(output, image, requireBlock);
  return 0;
}

int check(const std::string& path, bool requireBlock) {
  // The largest image whose payloads fit in flash: one block of kUf2BlockSize bytes per
  // kUf2PayloadSize bytes of flash. The file is refused on its size before it is read.
  const std::uintmax_t limit = halyx::kBoardFlashSize / halyx::kUf2PayloadSize * halyx::kUf2BlockSize;
  const auto image = readFile(path, limit, "the UF2 file is larger than the board's flash");
  (void)halyx::unpackUf2(image);
  describe(path, image, requireBlock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  bool checkOnly = false;
  bool requireBlock = false;
  std::vector<std::string> paths;
  // Flags may come before, between or after the paths, and repeating one changes nothing.
  for (const std::string& argument : arguments) {
    if (argument == "--check") {
      checkOnly = true;
    } else if (argument == "--account-block") {
      requireBlock = true;
    } else if (argument.starts_with("--")) {
      std::cerr << kUsage;
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  // --check takes exactly one path; packing takes exactly two, input then output.
  if (paths.size() != (checkOnly ? 1u : 2u)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return checkOnly ? check(paths[0], requireBlock) : pack(paths[0], paths[1], requireBlock);
  } catch (const std::exception& error) {
    std::cerr << "uf2pack: " << error.what() << "\n";
    return 1;
  }
}
