// x3dh.h: how a Double Ratchet session between two devices begins: the sender combines its device
// key, a fresh ephemeral key and the receiver's device key and signed prekey in three X25519
// values; the receiver repeats the computation from the "x3dh" header of the first message.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/crypto/dh.h"
#include "core/crypto/secret.h"
#include "core/messaging/ratchet.h"
#include "core/wire/prekey_bundle.h"

namespace halyx {

inline constexpr std::string_view kX3dhInfo = "HalyxDM_X3DH_v1";

// HKDF-SHA-256 of 32 bytes of 0xFF followed by the three outputs (salt 32 zero bytes): the
// shared secret the new session's root chain starts from.
SecretBytes x3dhSecret(ByteView dh1, ByteView dh2, ByteView dh3);

// The sender's session with a remote device, from the own device signing key pair (64-byte
// secret, 32-byte public), the remote device signing key and its signed prekey. The session can
// send at once and every message it sends carries the x3dh header built from its init fields.
// Throws CryptoError when a key has the wrong size or gives no shared secret.
RatchetSession x3dhInitiate(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, ByteView spk,
                            std::uint32_t spkId);

// The receiver's session for a first message whose x3dh header named `ownSpk` and carried the
// ephemeral key `ek`. It can send only after its first decryption. Throws CryptoError when a key
// has the wrong size or gives no shared secret (a small-order ephemeral key).
RatchetSession x3dhRespond(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, const SignedPrekey& ownSpk,
                           ByteView ek);

namespace internal {

// x3dhInitiate with caller-chosen ephemeral and first ratchet key pairs, for known-answer tests.
RatchetSession x3dhInitiateWithKeys(ByteView ownSecret, ByteView ownPublic, ByteView theirPublic, ByteView spk,
                                    std::uint32_t spkId, const X25519KeyPair& ephemeral,
                                    const X25519KeyPair& ratchetKey);

}  // namespace internal
}  // namespace halyx
