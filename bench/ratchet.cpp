// ratchet.cpp: what a direct message costs against the primitives under it.
// (a) ratchetEncrypt + ratchetDecrypt of 1 KiB within one chain, against the floor of the two
//     sides: per side the chain step's two HMAC-SHA-256 and the message key's HKDF, then one
//     AES-256-GCM seal and one open.
// (b) The same for a message that carries a Diffie-Hellman ratchet step (the direction changes
//     every message), against that floor plus the whole step: a new X25519 key pair, the two
//     X25519 and the two root-key HKDFs.
// (c) sealEnvelope + openEnvelope of an envelope carrying 1 KiB, against one hpkeSeal + hpkeOpen
//     of the same text to an X25519 key.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/hpke.h"
#include "core/crypto/init.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/messaging/envelope.h"
#include "core/messaging/ratchet.h"
#include "core/messaging/signed_prekeys.h"
#include "core/messaging/x3dh.h"
#include "core/wire/device_list.h"
#include "support/ratio.h"

namespace {

using namespace halyx;

constexpr std::size_t kMessageSize = 1024;

struct Pair {
  Ed25519KeyPair alice = ed25519Generate();
  Ed25519KeyPair bob = ed25519Generate();
  SignedPrekey spk = makeSignedPrekey(1, 0);
  RatchetSession sender = x3dhInitiate(alice.secretKey, alice.publicKey, bob.publicKey, spk.publicKey, 1);
  RatchetSession receiver;

  Pair() {
    receiver = x3dhRespond(bob.secretKey, bob.publicKey, alice.publicKey, spk, sender.initEk);
    if (!ratchetDecrypt(receiver, ratchetEncrypt(sender, "start"))) std::abort();
    if (!ratchetDecrypt(sender, ratchetEncrypt(receiver, "answer"))) std::abort();
  }
};

void decryptOrAbort(RatchetSession& session, const RatchetMessage& message) {
  auto plaintext = ratchetDecrypt(session, message);
  if (!plaintext) std::abort();
  benchmark::DoNotOptimize(plaintext->data());
}

void BM_RatchetWithinChain(benchmark::State& state) {
  Pair pair;
  const Bytes plaintext = randomBytes(kMessageSize);
  for (auto _ : state) decryptOrAbort(pair.receiver, ratchetEncrypt(pair.sender, plaintext));
}
BENCHMARK(BM_RatchetWithinChain);

void BM_RatchetWithStep(benchmark::State& state) {
  Pair pair;
  const Bytes plaintext = randomBytes(kMessageSize);
  bool fromSender = true;
  for (auto _ : state) {
    RatchetSession& from = fromSender ? pair.sender : pair.receiver;
    RatchetSession& to = fromSender ? pair.receiver : pair.sender;
    decryptOrAbort(to, ratchetEncrypt(from, plaintext));
    fromSender = !fromSender;
  }
}
BENCHMARK(BM_RatchetWithStep);

// One side's share of a message: the chain step and the message key.
void messageKeyFloor(ByteView chainKey, SecretBytes& key) {
  constexpr std::array<std::uint8_t, 1> one = {0x01}, two = {0x02};
  const SecretBytes messageKey = hmacSha256Secret(chainKey, one);
  benchmark::DoNotOptimize(hmacSha256Secret(chainKey, two).data());
  key = hkdfSha256({}, messageKey, kRatchetMessageKeyInfo, kAesGcmKeySize);
}

void chainFloor(const Bytes& plaintext, const Bytes& ad) {
  static const SecretBytes chainKey = randomSecretBytes(32);
  SecretBytes sendKey, receiveKey;
  const Bytes nonce = randomBytes(kAesGcmNonceSize);
  messageKeyFloor(chainKey, sendKey);
  const Bytes sealed = aesGcmSeal(sendKey, nonce, plaintext, ad);
  messageKeyFloor(chainKey, receiveKey);
  auto opened = aesGcmOpen(receiveKey, nonce, sealed, ad);
  if (!opened) std::abort();
  benchmark::DoNotOptimize(opened->data());
}

void BM_ChainFloor(benchmark::State& state) {
  const Bytes plaintext = randomBytes(kMessageSize);
  const Bytes ad = randomBytes(kSessionAdSize + kRatchetHeaderSize);
  for (auto _ : state) chainFloor(plaintext, ad);
}
BENCHMARK(BM_ChainFloor);

// The receiver's Diffie-Hellman step: one root KDF on the old key, a new key pair, one root KDF
// on the new key, each root KDF an HKDF to 64 bytes.
void BM_ChainFloorPlusDhStep(benchmark::State& state) {
  const Bytes plaintext = randomBytes(kMessageSize);
  const Bytes ad = randomBytes(kSessionAdSize + kRatchetHeaderSize);
  const X25519KeyPair own = x25519Generate(), remote = x25519Generate();
  const SecretBytes rootKey = randomSecretBytes(32);
  for (auto _ : state) {
    const SecretBytes receiving = hkdfSha256(rootKey, x25519(own.secretKey, remote.publicKey), kRatchetRootInfo, 64);
    const X25519KeyPair next = x25519Generate();
    const SecretBytes sending =
        hkdfSha256(ByteView(receiving.data(), 32), x25519(next.secretKey, remote.publicKey), kRatchetRootInfo, 64);
    benchmark::DoNotOptimize(sending.data());
    chainFloor(plaintext, ad);
  }
}
BENCHMARK(BM_ChainFloorPlusDhStep);

// An envelope text the size a 1 KiB message gives: padded to 2032 bytes, sealed to 2048.
std::string envelopeText() {
  Pair pair;
  const Envelope envelope{"alice", std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c'),
                          ratchetEncrypt(pair.sender, randomBytes(kMessageSize)), x3dhHeaderOf(pair.sender)};
  return padEnvelope(envelopeJson(envelope));
}

void BM_SealAndOpenEnvelope(benchmark::State& state) {
  const Ed25519KeyPair device = ed25519Generate();
  const std::string deviceId = deviceIdFromKey(device.publicKey);
  const std::string text = envelopeText();
  for (auto _ : state) {
    const Bytes sealed = sealEnvelope(deviceId, device.publicKey, text);
    benchmark::DoNotOptimize(openEnvelope(sealed, deviceId, device.secretKey).data());
  }
}
BENCHMARK(BM_SealAndOpenEnvelope);

// What a sender pays once it keeps each device's converted key, as the send path does.
void BM_SealToKeptKeyAndOpenEnvelope(benchmark::State& state) {
  const Ed25519KeyPair device = ed25519Generate();
  const std::string deviceId = deviceIdFromKey(device.publicKey);
  const Bytes recipientKey = envelopeRecipientKey(device.publicKey);
  const std::string text = envelopeText();
  for (auto _ : state) {
    const Bytes sealed = sealEnvelopeTo(deviceId, recipientKey, text);
    benchmark::DoNotOptimize(openEnvelope(sealed, deviceId, device.secretKey).data());
  }
}
BENCHMARK(BM_SealToKeptKeyAndOpenEnvelope);

void BM_HpkeSealAndOpen(benchmark::State& state) {
  const X25519KeyPair recipient = x25519Generate();
  const std::string text = envelopeText();
  const Bytes info = concatBytes({kSealedEnvelopeInfo, std::string(32, 'd')});
  for (auto _ : state) {
    const HpkeSealed sealed = hpkeSeal(recipient.publicKey, info, {}, text, {}, 0);
    auto opened = hpkeOpen(recipient.secretKey, sealed.enc, info, {}, sealed.ciphertext, {}, 0);
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened->plaintext.data());
  }
}
BENCHMARK(BM_HpkeSealAndOpen);

}  // namespace

int main(int argc, char** argv) {
  initCrypto();
  return halyx::bench::runWithRatios(argc, argv,
                                     {{"BM_RatchetWithinChain", "BM_ChainFloor",
                                       "per side two HMAC-SHA-256 chain steps and the message key's HKDF, then "
                                       "one AES-256-GCM seal and one open of 1 KiB (target at most 1.5)"},
                                      {"BM_RatchetWithStep", "BM_ChainFloorPlusDhStep",
                                       "the chain floor plus the receiver's step: a new X25519 key pair, two "
                                       "X25519 and two root-key HKDFs to 64 bytes"},
                                      {"BM_SealAndOpenEnvelope", "BM_HpkeSealAndOpen",
                                       "one hpkeSeal and one hpkeOpen of the padded envelope text to an X25519 "
                                       "key"},
                                      {"BM_SealToKeptKeyAndOpenEnvelope", "BM_HpkeSealAndOpen",
                                       "one hpkeSeal and one hpkeOpen of the padded envelope text to an X25519 "
                                       "key (target at most 1.2)"}});
}
