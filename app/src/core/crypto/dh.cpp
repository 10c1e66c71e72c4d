// dh.cpp: X25519 through libsodium.
#include "core/crypto/dh.h"

#include <sodium.h>

#include "core/crypto/error.h"
#include "core/crypto/random.h"

namespace halyx {

X25519KeyPair x25519Generate() {
  // The public key buffer is allocated first and filled by the next line from the random secret.
  X25519KeyPair pair{Bytes(kX25519KeySize), randomSecretBytes(kX25519KeySize)};
  crypto_scalarmult_curve25519_base(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

Bytes x25519PublicKey(ByteView secretKey) {
  if (secretKey.size() != kX25519KeySize) throw CryptoError("x25519: bad key size");
  Bytes out(kX25519KeySize);
  // Any 32 bytes are accepted as a secret; libsodium clamps the scalar itself.
  crypto_scalarmult_curve25519_base(out.data(), secretKey.data());
  return out;
}

SecretBytes x25519(ByteView secretKey, ByteView publicKey) {
  if (secretKey.size() != kX25519KeySize || publicKey.size() != kX25519KeySize) {
    throw CryptoError("x25519: bad key size");
  }
  SecretBytes shared(kX25519KeySize);
  // libsodium refuses exactly the all-zero result.
  if (crypto_scalarmult_curve25519(shared.data(), secretKey.data(), publicKey.data()) != 0) {
    // This fires for small-order peer keys, whose product with any secret is zero; hpke catches it
    // and reports a failed seal or an empty open.
    throw CryptoError("x25519: invalid public key");
  }
  return shared;
}

}  // namespace halyx
