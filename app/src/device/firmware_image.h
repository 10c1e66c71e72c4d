// firmware_image.h: the account-id block inside the verifier's firmware image. A board answers
// only for the three ids written into that block, so each account gets its own copy of the base
// image with its ids patched in. The image is never parsed as blocks: the id block is found by
// its magic and patched in place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

// The 16 bytes that open the account-id block: "HALYXDM-CFG-V1" and two zero bytes. The three
// 16-byte ids follow; the whole block is 64 bytes.
inline constexpr std::string_view kAccountIdMagic{"HALYXDM-CFG-V1\0\0", 16};
inline constexpr std::size_t kAccountIdBlockSize = 64;

// The ids an image carries, each as 32 lowercase hex characters. With no block found the ids are
// empty; `blank` is true then and also when the block's 48 id bytes are all zero.
struct AccountIds {
  std::string id1;
  std::string id2;
  std::string id3;
  bool blank = true;
};

// Bytes of an even-length text of 0-9 and a-f. Throws std::runtime_error "bad hex" for anything
// else, upper-case digits included (ids are only ever written in lower case).
Bytes hexDecode(std::string_view text);

// The ids of the first account-id block in `image`.
AccountIds accountIdsInImage(ByteView image);

// The ids of the image file at `path`; a file that cannot be read counts as blank.
AccountIds readAccountIds(const std::filesystem::path& path);

// The base image shipped with the program: `programDir` / "halyx-verifier.uf2", else the build
// tree's "../../firmware/verifier/build/halyx_verifier.uf2" from `programDir`; empty when neither
// is a file. Callers pass executableDir() (platform/paths.h).
std::filesystem::path findBaseFirmware(const std::filesystem::path& programDir);

// Writes the base image found from `programDir` to `target` with the three ids (32 lowercase hex
// characters each) in its account-id block, creating the target's folder. Throws
// std::runtime_error: "the verifier firmware has not been built yet", "bad hex", "account ids
// must be 32 hex characters", "could not read the base firmware", "firmware file is empty",
// "firmware file has no account-id block", "base firmware already carries account ids" (nothing
// is written for any of these), "could not write the firmware file", "firmware file did not keep
// the account ids".
void writeAccountFirmware(const std::filesystem::path& programDir, const std::filesystem::path& target,
                          const std::string& id1, const std::string& id2, const std::string& id3);

}  // namespace halyx
