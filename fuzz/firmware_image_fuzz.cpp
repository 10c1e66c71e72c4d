// firmware_image_fuzz.cpp: reading the account-id block out of arbitrary image bytes, through a
// real file (an anonymous memory file) so the reading path is exercised too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("image.uf2", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const auto ids = halyx::readAccountIds("/proc/self/fd/" + std::to_string(fd));
  // Either no block (no ids, blank) or three ids of 32 hex characters that decode again.
  if (ids.id1.empty()) {
    if (!ids.blank || !ids.id2.empty() || !ids.id3.empty()) std::abort();
    return 0;
  }
  for (const auto* id : {&ids.id1, &ids.id2, &ids.id3}) {
    if (halyx::hexDecode(*id).size() != 16) std::abort();
  }
  const bool zeros = ids.id1 + ids.id2 + ids.id3 == std::string(96, '0');
  if (zeros != ids.blank) std::abort();
  return 0;
}
