// hpke_open_fuzz.cpp: hpkeOpen with a fixed recipient key and arbitrary enc and ciphertext. The
// first input byte splits the rest into enc and ciphertext, so wrong enc sizes are reached too.
// The seeds include real sealed messages, so the search starts from inputs that decrypt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/hpke.h"
#include "core/crypto/init.h"

namespace {

// Fixed so that saved seeds stay meaningful.
const halyx::Bytes& recipientSecret() {
  static const halyx::Bytes key(32, 0x5a);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  if (size == 0) return 0;
  const std::size_t split = std::min<std::size_t>(data[0], size - 1);
  const halyx::ByteView enc(data + 1, split);
  const halyx::ByteView ciphertext(data + 1 + split, size - 1 - split);
  const auto opened = halyx::hpkeOpen(recipientSecret(), enc, "HalyxDM fuzz", {}, ciphertext, "export", 32);
  if (opened && opened->exported.size() != 32) std::abort();
  if (opened && opened->plaintext.size() + 16 != ciphertext.size()) std::abort();
  return 0;
}
