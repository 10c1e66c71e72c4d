// ratchet.h: the Double Ratchet session between two devices: an X25519 ratchet, HMAC-SHA-256
// chains, one key per message and AES-256-GCM; its persisted JSON form; encryption, and decryption
// with skipped keys for messages that arrive out of order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/secret.h"

namespace halyx {

inline constexpr std::string_view kRatchetRootInfo = "HalyxDM_Ratchet_v1";
inline constexpr std::string_view kRatchetMessageKeyInfo = "HalyxDM_MsgKey_v1";
// Keys derived for skipped messages in one step, and keys kept at most.
constexpr std::uint32_t kMaxSkipPerStep = 1000;
constexpr std::size_t kMaxSkippedKeys = 2000;
constexpr std::size_t kRatchetHeaderSize = 40;
constexpr std::size_t kSessionAdSize = 64;

// One side of a session. Created by x3dhInitiate or x3dhRespond, then changed only by
// ratchetEncrypt and ratchetDecrypt; the caller saves the account after using it.
struct RatchetSession {
  SecretBytes rk;         // root key, 32 bytes
  Bytes dhsPublic;        // own current ratchet key
  SecretBytes dhsSecret;
  Bytes dhr;              // remote ratchet key, empty before the first one is known
  SecretBytes cks;        // sending chain key, empty until this side can send
  SecretBytes ckr;        // receiving chain key, empty until this side has received
  std::uint32_t ns = 0;   // messages sent in the current sending chain
  std::uint32_t nr = 0;   // messages received in the current receiving chain
  std::uint32_t pn = 0;   // length of the previous sending chain
  // Message keys of messages not yet received, named by skippedKeyName; skippedOrder lists the
  // names oldest first so the oldest can be dropped.
  std::map<std::string, SecretBytes> skipped;
  std::vector<std::string> skippedOrder;
  Bytes ad;                // 64 bytes fixed at session start: the initiator's signing key, then the responder's
  bool pendingInit = false;  // every message sent carries the x3dh header
  Bytes initEk;              // X3DH ephemeral public key, empty when unknown
  std::uint32_t initSpkId = 0;
  Bytes initIk;              // X3DH identity (device signing) key of the initiator, empty when unknown
};

// What a message reveals of the ratchet: the sender's ratchet key and its chain positions.
struct RatchetHeader {
  Bytes dh;  // 32 bytes
  std::uint32_t pn = 0;
  std::uint32_t n = 0;
};

struct RatchetMessage {
  RatchetHeader header;
  Bytes nonce;  // 12 bytes
  Bytes ct;     // AES-256-GCM ciphertext followed by the 16-byte tag
};

struct RootStep {
  SecretBytes rootKey;
  SecretBytes chainKey;
};

struct ChainStep {
  SecretBytes messageKey;
  SecretBytes chainKey;
};

// KDF_RK: HKDF-SHA-256 with the root key as salt over a Diffie-Hellman output, 64 bytes split
// into the next root key and a chain key.
RootStep kdfRootKey(ByteView rootKey, ByteView dhOut);

// KDF_CK: the message key (HMAC with 0x01) and the next chain key (HMAC with 0x02).
ChainStep kdfChainKey(ByteView chainKey);

// The AES-256-GCM key of a message key.
SecretBytes messageEncryptionKey(ByteView messageKey);

// dh, then pn and n as 4 bytes big-endian each: 40 bytes when dh has 32.
Bytes ratchetHeaderBytes(const RatchetHeader& header);

// The header the next ratchetEncrypt of this session will use, so the payload can be signed
// over it before it is encrypted.
RatchetHeader nextSendHeader(const RatchetSession& session);

// base64 of the remote ratchet key, ":" and the message number in decimal.
std::string skippedKeyName(ByteView dh, std::uint32_t n);

// Encrypts one message and advances the sending chain. Throws CryptoError "session cannot send
// yet" while the session has no sending chain (a responder before its first message arrived).
RatchetMessage ratchetEncrypt(RatchetSession& session, ByteView plaintext);

// The plaintext, committing the session's new state; or nothing, leaving the session exactly as
// it was, for a message that does not decrypt (tampered, replayed, misdirected, a header with a
// bad ratchet key). Throws CryptoError "too many skipped messages", again without changing the
// session, when the header would need more than 1000 keys derived in one step.
std::optional<SecretBytes> ratchetDecrypt(RatchetSession& session, const RatchetMessage& message);

// The persisted form: every field under its key, byte strings in base64 (empty text when empty).
nlohmann::json sessionToJson(const RatchetSession& session);

// Reads the persisted form. Every key is required; a missing key or a wrong type raises the JSON
// library's error, bad base64 CryptoError "invalid base64", and a key or counter of an
// impossible size std::runtime_error "stored session is malformed".
RatchetSession sessionFromJson(const nlohmann::json& json);

namespace internal {

// Encryption with a caller-chosen nonce and decryption with a caller-chosen source of the next
// ratchet key pair, so known-answer tests reproduce fixed bytes. Everything else uses the
// functions above, which take both from the random generator.
RatchetMessage ratchetEncryptWithNonce(RatchetSession& session, ByteView plaintext, ByteView nonce);
std::optional<SecretBytes> ratchetDecryptWithKeys(RatchetSession& session, const RatchetMessage& message,
                                                  const std::function<X25519KeyPair()>& nextKeyPair);

}  // namespace internal
}  // namespace halyx
