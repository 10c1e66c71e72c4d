// crypto.cpp: what the crypto facade costs against the raw primitives under it.
// (a) The sign-up puzzle solver's hash rate on all cores against the same OpenSSL SHA-256 hashing
//     a 32-byte message on one core: one compression, as each attempt of the solver costs (it
//     keeps the state after the challenge and hashes only a short suffix); printed as
//     solver / (baseline x cores).
// (b) hpkeSeal + hpkeOpen of 1 KiB, the receiver keeping its public key, against the primitives
//     one seal and one open need: the ephemeral key pair, the two Diffie-Hellman values, the HKDF
//     extracts and expands, and AES-256-GCM.
// (c) One Argon2id at 3 passes and 256 MiB: seconds and the growth of the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

// The baseline hashes with the same plain SHA-256 interface the solver uses.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hpke.h"
#include "core/crypto/init.h"
#include "core/crypto/kdf.h"
#include "core/crypto/puzzle.h"
#include "core/crypto/random.h"
#include "support/ratio.h"

namespace {

using namespace halyx;

double baselineHashesPerSecond = 0;
double solverHashesPerSecond = 0;
const unsigned kCores = std::max(1u, std::thread::hardware_concurrency());

void BM_Sha256OneBlockOneCore(benchmark::State& state) {
  // 32 bytes and the padding fill one 64-byte block: one compression per hash.
  std::uint8_t block[32] = {1, 2, 3};
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, block, sizeof block);
    SHA256_Final(digest, &context);
    block[0] = digest[0];  // a dependency between rounds, so no round can be skipped
    benchmark::DoNotOptimize(digest);
  }
  state.counters["hashes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  // Google Benchmark calls this more than once to size the run; the last call is the measured one.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  baselineHashesPerSecond = static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_Sha256OneBlockOneCore);

// A challenge shaped like the relay's: label, a 32-character seed, the mailbox, line feeds.
std::string signupChallenge(std::uint64_t seed) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(seed));
  return std::string("HalyxDM:signup-pow:v1\n") + text + text + "\n" + "0123456789abcdef0123456789abcdef\n";
}

// Solves fresh 24-bit puzzles until about 2^26 nonces have been tried. The useful work of one
// puzzle is its answer + 1 hashes (every smaller nonce had to be tried); anything the threads do
// beyond that counts against the solver. The reported time is per hash and core.
void BM_PuzzleSolver(benchmark::State& state) {
  std::uint64_t challenge = 0;
  double totalHashes = 0, totalSeconds = 0;
  for (auto _ : state) {
    double hashes = 0;
    const auto start = std::chrono::steady_clock::now();
    while (hashes < 64.0 * 1024 * 1024) {
      const std::string nonce = solveSignupPuzzle(signupChallenge(challenge++), 24);
      hashes += static_cast<double>(std::stoull(nonce, nullptr, 16)) + 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds * kCores / hashes);
    totalHashes += hashes;
    totalSeconds += seconds;
  }
  solverHashesPerSecond = totalHashes / totalSeconds;
  state.counters["hashes_per_s"] = solverHashesPerSecond;
  state.counters["cores"] = kCores;
}
BENCHMARK(BM_PuzzleSolver)->UseManualTime()->Iterations(3)->Unit(benchmark::kNanosecond);

struct HpkeInput {
  X25519KeyPair recipient = x25519Generate();
  Bytes info = randomBytes(21);
  Bytes plaintext = randomBytes(1024);
  std::string exportContext = "HalyxDM tunnel response";
};

void BM_HpkeSealOpen1KiB(benchmark::State& state) {
  const HpkeInput input;
  for (auto _ : state) {
    const HpkeSealed sealed = hpkeSeal(input.recipient.publicKey, input.info, {}, input.plaintext,
                                       input.exportContext, 32);
    auto opened = hpkeOpen(input.recipient.secretKey, input.recipient.publicKey, sealed.enc, input.info, {},
                           sealed.ciphertext, input.exportContext, 32);
    if (!opened) state.SkipWithError("hpkeOpen failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_HpkeSealOpen1KiB);

// The HKDF work of one side: the KEM's extract and expand, the key schedule's three extracts
// and three expands, and the export, with inputs of the sizes the labelled forms produce.
void hkdfCallsOfOneSide(ByteView sharedInput, ByteView info) {
  const Bytes salt;
  const SecretBytes prk = hkdfSha256Extract(salt, sharedInput);
  benchmark::DoNotOptimize(hkdfSha256Expand(prk, Bytes(96, 1), 32));
  benchmark::DoNotOptimize(hkdfSha256Extract(salt, Bytes(28, 2)));
  benchmark::DoNotOptimize(hkdfSha256Extract(salt, concatBytes({Bytes(26, 3), info})));
  const SecretBytes secret = hkdfSha256Extract(prk, Bytes(23, 4));
  benchmark::DoNotOptimize(hkdfSha256Expand(secret, Bytes(85, 5), 32));
  benchmark::DoNotOptimize(hkdfSha256Expand(secret, Bytes(92, 6), 12));
  const SecretBytes exporter = hkdfSha256Expand(secret, Bytes(85, 7), 32);
  benchmark::DoNotOptimize(hkdfSha256Expand(exporter, Bytes(45, 8), 32));
}

void BM_HpkePrimitives1KiB(benchmark::State& state) {
  const HpkeInput input;
  const Bytes key(32, 9), nonce(12, 10);
  for (auto _ : state) {
    const X25519KeyPair ephemeral = x25519Generate();
    const SecretBytes senderDh = x25519(ephemeral.secretKey, input.recipient.publicKey);
    hkdfCallsOfOneSide(concatBytes({Bytes(19, 0), senderDh}), input.info);
    const Bytes sealed = aesGcmSeal(key, nonce, input.plaintext, {});

    const SecretBytes recipientDh = x25519(input.recipient.secretKey, ephemeral.publicKey);
    hkdfCallsOfOneSide(concatBytes({Bytes(19, 0), recipientDh}), input.info);
    auto opened = aesGcmOpen(key, nonce, sealed, {});
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_HpkePrimitives1KiB);

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_Argon2id3Passes256MiB(benchmark::State& state) {
  const Bytes salt = randomBytes(16);
  const double peakBefore = peakResidentMiB();
  for (auto _ : state) benchmark::DoNotOptimize(argon2id("123456", salt, 3, 256u << 20));
  state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - peakBefore;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_Argon2id3Passes256MiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  initCrypto();
  const int result = halyx::bench::runWithRatios(
      argc, argv,
      {{"BM_HpkeSealOpen1KiB", "BM_HpkePrimitives1KiB",
        "one X25519 key pair, two X25519 shared secrets, the HKDF calls of both sides, AES-256-GCM seal "
        "and open of 1 KiB (the receiver's public key kept, not derived again)"}});
  if (baselineHashesPerSecond > 0 && solverHashesPerSecond > 0) {
    std::printf("puzzle: solver %.2f M hashes/s on %u cores, one-core SHA-256 %.2f M hashes/s, "
                "ratio solver / (baseline x cores) = %.2f (target at least 0.85)\n"
                "  baseline: OpenSSL SHA-256 of a 32-byte message (one compression) on one core, times the "
                "cores\n",
                solverHashesPerSecond / 1e6, kCores, baselineHashesPerSecond / 1e6,
                solverHashesPerSecond / (baselineHashesPerSecond * kCores));
  }
  return result;
}
