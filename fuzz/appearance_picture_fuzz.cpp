// appearance_picture_fuzz.cpp: a hostile file chosen as a profile picture. Whatever the file
// holds, the loader gives either one 32 × 32 avatar or one of its error texts, never both.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "appearance/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halyx;
  const int fd = memfd_create("picture", 0);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const AvatarFromFile loaded = loadAvatarFromFile("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  const bool avatar = loaded.avatar.size() == kAvatarBytes && loaded.error.empty();
  const bool refused = loaded.avatar.empty() && !loaded.error.empty();
  if (!avatar && !refused) std::abort();
  return 0;
}
