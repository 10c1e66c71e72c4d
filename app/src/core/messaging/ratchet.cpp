// ratchet.cpp: the Double Ratchet's key derivations, encryption, decryption with skipped keys and
// the session's persisted form.
#include "core/messaging/ratchet.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"

namespace halyx {
namespace {

// Root, chain and message keys are all 32 bytes, and a stored skipped key of any other size is
// refused.
constexpr std::size_t kKeySize = 32;
// A chain key is turned into two outputs by HMAC over one distinct byte each: 0x01 gives the
// message key and 0x02 gives the next chain key.
constexpr std::array<std::uint8_t, 1> kMessageKeyInput = {0x01};
constexpr std::array<std::uint8_t, 1> kChainKeyInput = {0x02};

void appendBigEndian(Bytes& out, std::uint32_t value) {
  // Writes the value as four bytes, most significant first. For example, 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes messageAd(ByteView sessionAd, const RatchetHeader& header) {
  // The header bytes are authenticated with the session's associated data, so a message whose
  // header was altered fails to open.
  return concatBytes({sessionAd, ratchetHeaderBytes(header)});
}

std::optional<SecretBytes> openWithMessageKey(ByteView sessionAd, ByteView messageKey, const RatchetMessage& message) {
  const SecretBytes key = messageEncryptionKey(messageKey);
  return aesGcmOpen(key, message.nonce, message.ct, messageAd(sessionAd, message.header));
}

// The session without its skipped keys: the working state of one decryption. Keys skipped on the
// way collect in its own (empty) map and join the session's only when the decryption succeeds,
// so a message that fails never costs a copy of the stored keys.
RatchetSession withoutSkipped(const RatchetSession& s) {
  // The two empty braces are the skipped map and its order.
  return RatchetSession{s.rk, s.dhsPublic, s.dhsSecret, s.dhr, s.cks, s.ckr, s.ns, s.nr, s.pn, {}, {},
                        s.ad, s.pendingInit, s.initEk, s.initSpkId, s.initIk};
}

void forgetSkippedName(RatchetSession& session, const std::string& name) {
  const auto found = std::find(session.skippedOrder.begin(), session.skippedOrder.end(), name);
  if (found != session.skippedOrder.end()) session.skippedOrder.erase(found);
}

// Stores a key under `name` as the newest; a key of the same name is replaced and loses its old
// place in the order, so every name is listed once.
void storeSkipped(RatchetSession& session, const std::string& name, SecretBytes key) {
  // The second member of the result is true only for a new name. A replaced name is first removed
  // from the order so that it can be appended once as the newest.
  const bool added = session.skipped.insert_or_assign(name, std::move(key)).second;
  if (!added) forgetSkippedName(session, name);
  session.skippedOrder.push_back(name);
}

void dropOldestSkipped(RatchetSession& session) {
  if (session.skippedOrder.size() <= kMaxSkippedKeys) return;
  // With kMaxSkippedKeys + 3 names stored, the excess is 3, and the three oldest names are erased
  // from both the map and the order.
  const auto excess = static_cast<std::ptrdiff_t>(session.skippedOrder.size() - kMaxSkippedKeys);
  const auto oldest = session.skippedOrder.begin();
  std::for_each(oldest, oldest + excess, [&session](const std::string& name) { session.skipped.erase(name); });
  session.skippedOrder.erase(oldest, oldest + excess);
}

void commit(RatchetSession& session, RatchetSession&& draft) {
  // The draft's new keys are appended after the keys already stored, so they count as the newest.
  // Only then is the oldest trimmed, and the draft becomes the session.
  const std::vector<std::string> newNames = std::move(draft.skippedOrder);
  std::map<std::string, SecretBytes> newKeys = std::move(draft.skipped);
  draft.skipped = std::move(session.skipped);
  draft.skippedOrder = std::move(session.skippedOrder);
  for (const std::string& name : newNames) storeSkipped(draft, name, std::move(newKeys.at(name)));
  dropOldestSkipped(draft);
  session = std::move(draft);
}

// Derives and keeps the keys of the current receiving chain's messages up to `until`.
void skipUntil(RatchetSession& draft, std::uint32_t until) {
  // Without a receiving chain there are no keys to derive, so nothing is skipped.
  if (draft.ckr.empty()) return;
  // The sum is widened to 64 bits so it cannot wrap near the uint32 maximum. The throw leaves the
  // stored session unchanged, because only the draft has been modified.
  if (std::uint64_t{draft.nr} + kMaxSkipPerStep < until) throw CryptoError("too many skipped messages");
  while (draft.nr < until) {
    ChainStep step = kdfChainKey(draft.ckr);
    draft.ckr = std::move(step.chainKey);
    // A key is named by the ratchet key and the message number, for example "<base64 of dhr>:3".
    const std::string name = skippedKeyName(draft.dhr, draft.nr);
    draft.skipped.insert_or_assign(name, std::move(step.messageKey));
    draft.skippedOrder.push_back(name);
    ++draft.nr;
  }
}

// The Diffie-Hellman ratchet step onto the peer's new ratchet key. False when the key gives no
// shared secret (a small-order point): the message is then refused like any other bad one.
bool ratchetStep(RatchetSession& draft, const Bytes& dh, const std::function<X25519KeyPair()>& nextKeyPair) {
  // pn records how many messages went out on the old sending chain; the peer sees it in the next
  // header and can skip keys up to it. If the step fails, the caller drops the draft, so these
  // counter changes never reach the session.
  draft.pn = draft.ns;
  draft.ns = 0;
  draft.nr = 0;
  draft.dhr = dh;
  try {
    // Two root steps are taken. The current secret with the peer's new key gives the receiving
    // chain, and a fresh key pair with the same peer key gives the new sending chain.
    RootStep receiving = kdfRootKey(draft.rk, x25519(draft.dhsSecret, draft.dhr));
    X25519KeyPair next = nextKeyPair();
    RootStep sending = kdfRootKey(receiving.rootKey, x25519(next.secretKey, draft.dhr));
    draft.ckr = std::move(receiving.chainKey);
    draft.dhsPublic = std::move(next.publicKey);
    draft.dhsSecret = std::move(next.secretKey);
    draft.rk = std::move(sending.rootKey);
    draft.cks = std::move(sending.chainKey);
  } catch (const CryptoError&) {
    return false;
  }
  return true;
}

std::optional<SecretBytes> decryptWithSkippedKey(RatchetSession& session,
                                                 std::map<std::string, SecretBytes>::iterator found,
                                                 const RatchetMessage& message) {
  // The skipped key is erased only when it opens the message. A forged message under the same name
  // leaves the key in place for the real one.
  auto plaintext = openWithMessageKey(session.ad, found->second, message);
  if (!plaintext) return std::nullopt;
  forgetSkippedName(session, found->first);
  session.skipped.erase(found);
  return plaintext;
}

[[noreturn]] void malformedSession() { throw std::runtime_error("stored session is malformed"); }

std::string keyText(ByteView key) { return base64Encode(key); }

// A base64 member whose decoded size is one of `sizes`. A missing member or one that is not text
// raises the JSON library's error.
Bytes bytesMember(const nlohmann::json& json, const char* name, std::initializer_list<std::size_t> sizes) {
  // A member that is absent or not a string makes json.at or get_ref throw the library's error.
  Bytes bytes = base64Decode(json.at(name).get_ref<const std::string&>());
  if (std::find(sizes.begin(), sizes.end(), bytes.size()) == sizes.end()) {
    secureWipe(bytes.data(), bytes.size());
    malformedSession();
  }
  return bytes;
}

SecretBytes secretOf(Bytes&& bytes) {
  SecretBytes secret(bytes.begin(), bytes.end());
  secureWipe(bytes.data(), bytes.size());
  return secret;
}

SecretBytes secretMember(const nlohmann::json& json, const char* name, std::initializer_list<std::size_t> sizes) {
  return secretOf(bytesMember(json, name, sizes));
}

std::uint32_t counterMember(const nlohmann::json& json, const char* name) {
  // get_ref throws the JSON library's type error for a number that is not stored as unsigned.
  // Values above the uint32 range are refused as malformed.
  const auto value = json.at(name).get_ref<const nlohmann::json::number_unsigned_t&>();
  if (value > std::numeric_limits<std::uint32_t>::max()) malformedSession();
  return static_cast<std::uint32_t>(value);
}

void readSkipped(const nlohmann::json& json, RatchetSession& session) {
  // Every skipped key must decode to exactly 32 bytes.
  for (const auto& [name, key] : json.at("skipped").get_ref<const nlohmann::json::object_t&>()) {
    Bytes bytes = base64Decode(key.get_ref<const std::string&>());
    if (bytes.size() != kKeySize) malformedSession();
    session.skipped.emplace(name, secretOf(std::move(bytes)));
  }
  for (const auto& name : json.at("skipped_order").get_ref<const nlohmann::json::array_t&>()) {
    session.skippedOrder.push_back(name.get_ref<const std::string&>());
  }
}

}  // namespace

RootStep kdfRootKey(ByteView rootKey, ByteView dhOut) {
  // The root key and the DH output give 64 bytes through HKDF, which are split at byte 32 into the
  // step's two keys.
  const SecretBytes out = hkdfSha256(rootKey, dhOut, kRatchetRootInfo, 2 * kKeySize);
  return RootStep{SecretBytes(out.begin(), out.begin() + kKeySize), SecretBytes(out.begin() + kKeySize, out.end())};
}

ChainStep kdfChainKey(ByteView chainKey) {
  return ChainStep{hmacSha256Secret(chainKey, kMessageKeyInput), hmacSha256Secret(chainKey, kChainKeyInput)};
}

SecretBytes messageEncryptionKey(ByteView messageKey) {
  // The salt is empty, and the 32-byte message key is expanded to the AES-GCM key size under the
  // message-key info string.
  return hkdfSha256({}, messageKey, kRatchetMessageKeyInfo, kAesGcmKeySize);
}

Bytes ratchetHeaderBytes(const RatchetHeader& header) {
  // For a 32-byte key the result is 40 bytes: the key, then pn and n in big-endian. For example,
  // pn=2 and n=5 end in 00000002 00000005.
  Bytes out(header.dh.begin(), header.dh.end());
  out.reserve(out.size() + 8);
  appendBigEndian(out, header.pn);
  appendBigEndian(out, header.n);
  return out;
}

RatchetHeader nextSendHeader(const RatchetSession& session) {
  // ns is the number of the message about to be sent. A header taken before ratchetEncrypt
  // therefore matches the one the message carries.
  return RatchetHeader{session.dhsPublic, session.pn, session.ns};
}

std::string skippedKeyName(ByteView dh, std::uint32_t n) { return base64Encode(dh) + ":" + std::to_string(n); }

RatchetMessage ratchetEncrypt(RatchetSession& session, ByteView plaintext) {
  return internal::ratchetEncryptWithNonce(session, plaintext, randomBytes(kAesGcmNonceSize));
}

std::optional<SecretBytes> ratchetDecrypt(RatchetSession& session, const RatchetMessage& message) {
  return internal::ratchetDecryptWithKeys(session, message, x25519Generate);
}

namespace internal {

RatchetMessage ratchetEncryptWithNonce(RatchetSession& session, ByteView plaintext, ByteView nonce) {
  // A session without a sending chain key cannot encrypt, so this throws instead of deriving keys
  // from an empty chain.
  if (session.cks.empty()) throw CryptoError("session cannot send yet");
  ChainStep step = kdfChainKey(session.cks);
  RatchetMessage message{nextSendHeader(session), Bytes(nonce.begin(), nonce.end()), {}};
  const SecretBytes key = messageEncryptionKey(step.messageKey);
  message.ct = aesGcmSeal(key, message.nonce, plaintext, messageAd(session.ad, message.header));
  // The chain moves forward and ns is incremented only after the seal succeeds.
  session.cks = std::move(step.chainKey);
  ++session.ns;
  return message;
}

std::optional<SecretBytes> ratchetDecryptWithKeys(RatchetSession& session, const RatchetMessage& message,
                                                  const std::function<X25519KeyPair()>& nextKeyPair) {
  const RatchetHeader& header = message.header;
  // A ratchet key or nonce of the wrong size is refused before any state is read or changed.
  if (header.dh.size() != kX25519KeySize || message.nonce.size() != kAesGcmNonceSize) return std::nullopt;
  const auto found = session.skipped.find(skippedKeyName(header.dh, header.n));
  // Stored skipped keys are tried first, for a message that arrives late from an older chain or
  // from earlier in this one.
  if (found != session.skipped.end()) return decryptWithSkippedKey(session, found, message);

  // All work is done on a draft. The session changes only in commit, after the message has opened,
  // so a forged or broken message leaves it as it was.
  RatchetSession draft = withoutSkipped(session);
  if (header.dh != draft.dhr) {
    // For a new ratchet key, the rest of the old receiving chain is skipped up to pn first, so
    // messages still in flight on it can open later.
    skipUntil(draft, header.pn);
    if (!ratchetStep(draft, header.dh, nextKeyPair)) return std::nullopt;
  }
  // For example, with nr=2 and n=5, the keys for 2, 3 and 4 are stored, message 5's key is derived
  // below, and nr ends at 6.
  skipUntil(draft, header.n);
  // Without a receiving chain (an initiator whose peer has not answered yet) there is no key to
  // try: an empty chain key would give keys that anybody can compute.
  if (draft.ckr.empty()) return std::nullopt;
  ChainStep step = kdfChainKey(draft.ckr);
  draft.ckr = std::move(step.chainKey);
  ++draft.nr;
  auto plaintext = openWithMessageKey(draft.ad, step.messageKey, message);
  // A message that fails to open returns nothing, and the session stays uncommitted.
  if (!plaintext) return std::nullopt;
  commit(session, std::move(draft));
  return plaintext;
}

}  // namespace internal

nlohmann::json sessionToJson(const RatchetSession& session) {
  nlohmann::json skipped = nlohmann::json::object();
  // Skipped keys are saved by name. Their age order is saved separately in "skipped_order",
  // because the JSON object keeps its keys sorted by name.
  for (const auto& [name, key] : session.skipped) skipped[name] = keyText(key);
  return nlohmann::json{{"rk", keyText(session.rk)},
                        {"dhs_pub", keyText(session.dhsPublic)},
                        {"dhs_priv", keyText(session.dhsSecret)},
                        {"dhr", keyText(session.dhr)},
                        {"cks", keyText(session.cks)},
                        {"ckr", keyText(session.ckr)},
                        {"ns", session.ns},
                        {"nr", session.nr},
                        {"pn", session.pn},
                        {"skipped", std::move(skipped)},
                        {"skipped_order", session.skippedOrder},
                        {"ad", keyText(session.ad)},
                        {"pending_init", session.pendingInit},
                        {"init_ek", keyText(session.initEk)},
                        {"init_spk_id", session.initSpkId},
                        {"init_ik", keyText(session.initIk)}};
}

RatchetSession sessionFromJson(const nlohmann::json& json) {
  RatchetSession session;
  session.rk = secretMember(json, "rk", {kKeySize});
  session.dhsPublic = bytesMember(json, "dhs_pub", {kX25519KeySize});
  session.dhsSecret = secretMember(json, "dhs_priv", {kX25519KeySize});
  // A size of 0 is accepted for dhr, cks, ckr and the init fields, which are empty until the
  // matching key or chain exists. rk and both halves of the sending key pair must be full size.
  session.dhr = bytesMember(json, "dhr", {0, kX25519KeySize});
  session.cks = secretMember(json, "cks", {0, kKeySize});
  session.ckr = secretMember(json, "ckr", {0, kKeySize});
  session.ns = counterMember(json, "ns");
  session.nr = counterMember(json, "nr");
  session.pn = counterMember(json, "pn");
  readSkipped(json, session);
  session.ad = bytesMember(json, "ad", {kSessionAdSize});
  // get<bool> throws the library's type error when "pending_init" is not a boolean.
  session.pendingInit = json.at("pending_init").get<bool>();
  session.initEk = bytesMember(json, "init_ek", {0, kX25519KeySize});
  session.initSpkId = counterMember(json, "init_spk_id");
  session.initIk = bytesMember(json, "init_ik", {0, kX25519KeySize});
  return session;
}

}  // namespace halyx
