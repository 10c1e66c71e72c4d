// uf2_image_fuzz.cpp: the firmware image checks on arbitrary files. Any file is either refused
// with an error or accepted with its account-id block wholly inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "uf2pack/uf2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  try {
    const auto binary = halyx::unpackUf2(image);
    if (binary.size() * 2 != size) std::abort();
    const halyx::AccountIdBlockPlace place = halyx::findAccountIdBlock(image);
    if (place.fileOffset + halyx::kAccountIdBlockSize > size) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
