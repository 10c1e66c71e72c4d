// pin_check.cpp: making the PIN check and the texts its records and proofs are built on.
#include "core/account/pin_check.h"

#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

constexpr std::uint64_t kPinCheckOps = 3;
constexpr std::size_t kPinCheckMemory = 268435456;  // 256 MiB

}  // namespace

SecretBytes pinCheckValue(ByteView pin, ByteView salt) {
  constexpr std::string_view kLabel = "HalyxDM:pin-check:v1\n";
  SecretBytes password(kLabel.begin(), kLabel.end());
  password.insert(password.end(), pin.begin(), pin.end());
  return argon2id(password, salt, kPinCheckOps, kPinCheckMemory);
}

void makePinCheck(Identity& identity, ByteView pin) {
  const Bytes salt = randomBytes(kArgon2SaltSize);
  const SecretBytes value = pinCheckValue(pin, salt);
  std::string text = base64Encode(value);
  SecretBytes check(text.begin(), text.end());
  wipeString(text);
  identity.pinSalt = base64Encode(salt);
  identity.pinCheck = std::move(check);
}

}  // namespace halyx
