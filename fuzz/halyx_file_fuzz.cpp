// halyx_file_fuzz.cpp: readHeader and open of the halyx file over arbitrary file contents, with a
// fixed PIN ("2468"), a fixed simulated verification device and the TPM switched off. A file that
// opens is described and saved again, so the kept header members go through copying and writing.
// The bytes go through a real file (an anonymous memory file); the save's final write to such a
// path fails, after the header has been copied and serialised.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto/dh.h"
#include "core/vault/halyx_file.h"

namespace {

using nlohmann::json;

// Argon2id costs are whatever the file says. Costs far above what a small test file needs would
// only make the fuzzer slow or exhaust its memory limit, so such inputs stop before open.
bool affordable(const halyx::HalyxFile& file) {
  try {
    const json header = file.readHeader();
    const json& argon = header.at("key").at("argon");
    const json& ops = argon.at("ops");
    const json& mem = argon.at("mem");
    if (!ops.is_number_unsigned() || !mem.is_number_unsigned()) return true;
    return ops.get<std::uint64_t>() <= 4 && mem.get<std::uint64_t>() <= (1u << 20);
  } catch (const std::exception&) {
    return true;
  }
}

halyx::SecretBytes deviceAnswer(halyx::ByteView eph) {
  static const halyx::SecretBytes secret(32, 1);
  return halyx::x25519(secret, eph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("halyx.json", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  halyx::HalyxFile file("/proc/self/fd/" + std::to_string(fd), halyx::TpmConfig{});
  try {
    file.readHeader();
  } catch (const std::exception&) {
  }
  if (!affordable(file)) return 0;
  try {
    const halyx::SecretBytes state = file.open("2468", deviceAnswer);
    if (!file.isUnlocked() || file.describeProtection().empty()) std::abort();
    file.save(json{{"n", state.size()}});
  } catch (const std::exception&) {
  }
  return 0;
}
