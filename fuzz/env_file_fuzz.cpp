// env_file_fuzz.cpp: readEnvFile on arbitrary file contents. The bytes go through a real file
// (an anonymous memory file) so the reading path is exercised too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("halyxdm.env", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const auto values = halyx::readEnvFile("/proc/self/fd/" + std::to_string(fd));
  for (const auto& [key, value] : values) {
    // Every stored line had a key or value taken from inside the input.
    if (key.size() + value.size() > size) std::abort();
  }
  return 0;
}
