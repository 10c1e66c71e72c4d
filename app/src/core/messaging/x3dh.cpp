// x3dh.cpp: the shared secret of a session start and the two sessions it gives.
#include "core/messaging/x3dh.h"

#include <array>

#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/sign.h"

namespace halyx {
namespace {

constexpr std::size_t kSecretSize = 32;

}  // namespace

SecretBytes x3dhSecret(ByteView dh1, ByteView dh2, ByteView dh3) {
  // For three 32-byte outputs the HKDF input is 128 bytes: 32 bytes of 0xFF followed by dh1, dh2
  // and dh3. The salt is 32 zero bytes.
  const std::array<std::uint8_t, 32> salt{};
  SecretBytes input(32, 0xff);
  input.reserve(32 + dh1.size() + dh2.size() + dh3.size());
  // Both sides must pass the same pairs in the same order: own identity with the signed prekey,
  // the ephemeral key with the responder's identity, then the ephemeral key with the signed
  // prekey.
  for (const ByteView part : {dh1, dh2, dh3}) input.insert(input.end(), part.begin(), part.end());
  return hkdfSha256(salt, input, kX3dhInfo, kSecretSize);
}

RatchetSession x3dhInitiate(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, ByteView spk,
                            std::uint32_t spkId) {
  return internal::x3dhInitiateWithKeys(ownSecret, ownPublic, theirPublic, spk, spkId, x25519Generate(),
                                        x25519Generate());
}

RatchetSession x3dhRespond(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, const SignedPrekey& ownSpk,
                           ByteView ek) {
  // Ed25519 device keys are converted to X25519 so they can take part in Diffie-Hellman.
  const SecretBytes identityB = ed25519SecretToX25519(ownSecret);
  const Bytes identityA = ed25519PublicToX25519(theirPublic);
  RatchetSession session;
  // The responder keeps the X3DH secret itself as the root key. Its ratchet key pair is its signed
  // prekey, which the initiator used as the remote key in its first root step. With cks left
  // empty, it cannot send yet.
  session.rk = x3dhSecret(x25519(ownSpk.secretKey, identityA), x25519(identityB, ek), x25519(ownSpk.secretKey, ek));
  session.dhsPublic = ownSpk.publicKey;
  session.dhsSecret = ownSpk.secretKey;
  // The order is initiator then responder on both sides, so both compute identical associated
  // data.
  session.ad = concatBytes({theirPublic, ownPublic});
  session.initEk = Bytes(ek.begin(), ek.end());
  return session;
}

namespace internal {

RatchetSession x3dhInitiateWithKeys(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, ByteView spk,
                                    std::uint32_t spkId, const X25519KeyPair& ephemeral,
                                    const X25519KeyPair& ratchetKey) {
  const SecretBytes identityA = ed25519SecretToX25519(ownSecret);
  const Bytes identityB = ed25519PublicToX25519(theirPublic);
  const SecretBytes sharedKey = x3dhSecret(x25519(identityA, spk), x25519(ephemeral.secretKey, identityB),
                                           x25519(ephemeral.secretKey, spk));
  // The initiator's first root step uses its new ratchet key against the signed prekey, giving it
  // a sending chain at once.
  RootStep first = kdfRootKey(sharedKey, x25519(ratchetKey.secretKey, spk));
  RatchetSession session;
  session.rk = std::move(first.rootKey);
  session.cks = std::move(first.chainKey);
  session.dhsPublic = ratchetKey.publicKey;
  session.dhsSecret = ratchetKey.secretKey;
  session.dhr = Bytes(spk.begin(), spk.end());
  session.ad = concatBytes({ownPublic, theirPublic});
  // These init fields let every message carry what the responder needs to rebuild the secret.
  session.pendingInit = true;
  session.initEk = ephemeral.publicKey;
  session.initSpkId = spkId;
  session.initIk = Bytes(ownPublic.begin(), ownPublic.end());
  return session;
}

}  // namespace internal
}  // namespace halyx
