// firmware_image.cpp: finding, reading and patching the account-id block of a firmware image.
#include "device/firmware_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/crypto/encoding.h"
#include "platform/atomic_file.h"

namespace halyx {
namespace {

// Each id is 16 bytes, written as 32 hex characters; the three ids fill the 48 bytes after the
// 16-byte magic.
constexpr std::size_t kIdSize = 16;

// Gives the value of one lowercase hex digit, or -1 for anything else. Upper-case letters give -1
// too, and hexDecode turns that into "bad hex".
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the whole file as bytes. Returns nothing when the file cannot be opened or a read error
// occurs; an empty file gives empty bytes.
std::optional<Bytes> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Offset of the first magic that has a whole block after it.
std::optional<std::size_t> findBlock(ByteView image) {
  const ByteView magic(kAccountIdMagic);
  // Only the first occurrence of the magic is looked at.
  const auto found = std::search(image.begin(), image.end(), magic.begin(), magic.end());
  if (found == image.end()) return std::nullopt;
  const auto offset = static_cast<std::size_t>(found - image.begin());
  // The whole block must fit: for a 100-byte image with the magic at offset 40, 60 bytes remain,
  // which is fewer than 64, so no block is reported.
  if (image.size() - offset < kAccountIdBlockSize) return std::nullopt;
  return offset;
}

bool allZero(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Turns one id's hex into its 16 bytes. A wrong length is refused here (30 characters give 15
// bytes); bad characters were already refused by hexDecode.
Bytes decodeId(const std::string& id) {
  Bytes bytes = hexDecode(id);
  if (bytes.size() != kIdSize) throw std::runtime_error("account ids must be 32 hex characters");
  return bytes;
}

}  // namespace

Bytes hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) throw std::runtime_error("bad hex");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  // Each byte takes two characters, high digit first: "a7" gives 10 * 16 + 7 = 167.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) throw std::runtime_error("bad hex");
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

AccountIds accountIdsInImage(ByteView image) {
  const auto offset = findBlock(image);
  if (!offset) return {};
  // The ids start right after the 16-byte magic: id1 at block offset 16, id2 at 32 and id3 at 48.
  // They end at 64, which findBlock checked fits in the image.
  const std::uint8_t* ids = image.data() + *offset + kAccountIdMagic.size();
  return {hexEncode(ByteView(ids, kIdSize)), hexEncode(ByteView(ids + kIdSize, kIdSize)),
          hexEncode(ByteView(ids + 2 * kIdSize, kIdSize)), allZero(ByteView(ids, 3 * kIdSize))};
}

AccountIds readAccountIds(const std::filesystem::path& path) {
  const auto image = readBytes(path);
  // A file that cannot be read gives the default AccountIds: empty ids and blank true.
  if (!image) return {};
  return accountIdsInImage(*image);
}

std::filesystem::path findBaseFirmware(const std::filesystem::path& programDir) {
  const std::filesystem::path candidates[] = {
      programDir / "halyx-verifier.uf2",
      programDir / ".." / ".." / "firmware" / "verifier" / "build" / "halyx_verifier.uf2"};
  // The installed name is tried before the build tree. The error_code form makes a path that
  // cannot be inspected count as absent instead of throwing.
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}

void writeAccountFirmware(const std::filesystem::path& programDir, const std::filesystem::path& target,
                          const std::string& id1, const std::string& id2, const std::string& id3) {
  const auto base = findBaseFirmware(programDir);
  if (base.empty()) throw std::runtime_error("the verifier firmware has not been built yet");
  // The ids are decoded before the base image is read, so a bad id fails without touching any
  // file.
  const Bytes ids = concatBytes({decodeId(id1), decodeId(id2), decodeId(id3)});

  auto read = readBytes(base);
  if (!read) throw std::runtime_error("could not read the base firmware");
  Bytes& image = *read;
  if (image.size() < kAccountIdBlockSize) throw std::runtime_error("firmware file is empty");
  const auto offset = findBlock(image);
  if (!offset) throw std::runtime_error("firmware file has no account-id block");
  const auto idBytes = image.begin() + static_cast<std::ptrdiff_t>(*offset + kAccountIdMagic.size());
  // Only a base whose 48 id bytes are all zero is patched, so an already patched image is never
  // used as a base.
  if (!allZero(ByteView(&*idBytes, ids.size()))) {
    throw std::runtime_error("base firmware already carries account ids");
  }
  // Only the copy in memory is patched; the base file on disk is left as it was.
  std::copy(ids.begin(), ids.end(), idBytes);

  // Written whole or not at all: a half-written image on a board would answer for nobody.
  try {
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    writeFileAtomically(target, image);
  } catch (const std::exception&) {
    throw std::runtime_error("could not write the firmware file");
  }

  // Reads the written file back and compares its hex strings with the caller's. The caller's ids
  // must therefore be lowercase to match.
  const AccountIds written = readAccountIds(target);
  if (written.blank || written.id1 != id1 || written.id2 != id2 || written.id3 != id3) {
    throw std::runtime_error("firmware file did not keep the account ids");
  }
}

}  // namespace halyx
