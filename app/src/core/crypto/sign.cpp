// sign.cpp: Ed25519 and its X25519 conversions through libsodium.
#include "core/crypto/sign.h"

#include <sodium.h>

#include "core/crypto/error.h"

namespace halyx {

// libsodium writes the secret key straight into SecretBytes storage, so no unwiped copy of it is
// made here.
Ed25519KeyPair ed25519Generate() {
  Ed25519KeyPair pair{Bytes(kEd25519PublicKeySize), SecretBytes(kEd25519SecretKeySize)};
  crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

Ed25519KeyPair ed25519FromSeed(ByteView seed) {
  // The size check matters because crypto_sign_seed_keypair reads exactly crypto_sign_SEEDBYTES
  // from seed.data(); the same seed always gives the same pair.
  if (seed.size() != crypto_sign_SEEDBYTES) throw CryptoError("ed25519: bad private key");
  Ed25519KeyPair pair{Bytes(kEd25519PublicKeySize), SecretBytes(kEd25519SecretKeySize)};
  crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
  return pair;
}

Bytes ed25519Sign(ByteView secretKey, ByteView message) {
  if (secretKey.size() != kEd25519SecretKeySize) throw CryptoError("ed25519: bad private key");
  Bytes signature(kEd25519SignatureSize);
  // The null length pointer asks libsodium not to report the signature length, which is fixed at
  // 64 bytes anyway.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
  return signature;
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  // Size mismatches return false instead of throwing, so callers handle a malformed key or
  // signature like a signature that fails.
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     publicKey.data()) == 0;
}

SecretBytes ed25519SecretToX25519(ByteView secretKey) {
  if (secretKey.size() != kEd25519SecretKeySize) {
    throw CryptoError("ed25519->x25519: invalid private key");
  }
  SecretBytes out(crypto_scalarmult_curve25519_BYTES);
  // A nonzero return from the conversion gets the same error text as a wrong size, so callers
  // cannot tell the two cases apart.
  if (crypto_sign_ed25519_sk_to_curve25519(out.data(), secretKey.data()) != 0) {
    throw CryptoError("ed25519->x25519: invalid private key");
  }
  return out;
}

Bytes ed25519PublicToX25519(ByteView publicKey) {
  if (publicKey.size() != kEd25519PublicKeySize) {
    throw CryptoError("ed25519->x25519: invalid public key");
  }
  Bytes out(crypto_scalarmult_curve25519_BYTES);
  if (crypto_sign_ed25519_pk_to_curve25519(out.data(), publicKey.data()) != 0) {
    throw CryptoError("ed25519->x25519: invalid public key");
  }
  return out;
}

}  // namespace halyx
