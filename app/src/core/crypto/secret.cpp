// secret.cpp: wiping of secret memory.
#include "core/crypto/secret.h"

#include <sodium.h>

namespace halyx {

void secureWipe(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  sodium_memzero(data, size);
}

void wipeString(std::string& text) {
  // Growing to the capacity first brings every owned byte (also those past the old size) into
  // range, so one wipe covers them all.
  text.resize(text.capacity());
  secureWipe(text.data(), text.size());
  text.clear();
}

}  // namespace halyx
