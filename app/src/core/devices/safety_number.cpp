// safety_number.cpp: safety fingerprints and the number both parties of a conversation compare.
#include "core/devices/safety_number.h"

#include <cstdint>
#include <cstdio>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"

namespace halyx {
namespace {

constexpr int kFingerprintRounds = 5200;
constexpr std::size_t kChunkCount = 6;
constexpr std::size_t kChunkBytes = 5;
constexpr std::size_t kGroupDigits = 5;
constexpr std::size_t kGroupsPerLine = 4;

// 60 digits give 12 groups. Groups 4 and 8 (counting from 0) start a new line and the others
// follow a space, which gives three lines of four groups.
std::string displayForm(const std::string& digits) {
  std::string out;
  for (std::size_t group = 0; group * kGroupDigits < digits.size(); ++group) {
    if (group > 0) out += group % kGroupsPerLine == 0 ? '\n' : ' ';
    out += digits.substr(group * kGroupDigits, kGroupDigits);
  }
  return out;
}

}  // namespace

namespace internal {

// Stops after six chunks or when no full 5-byte chunk is left. A 64-byte SHA-512 hash uses 30
// bytes and gives 30 digits; a shorter hash gives fewer. Each chunk's value taken modulo 100000,
// for example 1234567, gives "34567".
std::string fingerprintDigits(ByteView hash) {
  std::string out;
  for (std::size_t chunk = 0; chunk < kChunkCount && (chunk + 1) * kChunkBytes <= hash.size(); ++chunk) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kChunkBytes; ++i) value = (value << 8) | hash[chunk * kChunkBytes + i];
    char digits[8];
    // Eight chars hold the 5 digits and the terminator.
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(value % 100000));
    out += digits;
  }
  return out;
}

}  // namespace internal

std::string safetyFingerprint(std::string_view mailbox, ByteView aik) {
  // The two zero bytes enter only the first hash, in front of the key and mailbox.
  const Bytes version = {0x00, 0x00};
  Bytes hash = sha512(concatBytes({version, aik, mailbox}));
  // Every round appends the key to the previous hash.
  for (int round = 0; round < kFingerprintRounds; ++round) hash = sha512(concatBytes({hash, aik}));
  return internal::fingerprintDigits(hash);
}

std::string safetyNumber(std::string_view ownMailbox, ByteView ownAik, std::string_view theirMailbox,
                         ByteView theirAik) {
  const std::string own = safetyFingerprint(ownMailbox, ownAik);
  const std::string theirs = safetyFingerprint(theirMailbox, theirAik);
  // Putting the smaller fingerprint first as a string makes both sides build the same text,
  // whoever asks.
  return displayForm(own < theirs ? own + theirs : theirs + own);
}

}  // namespace halyx
