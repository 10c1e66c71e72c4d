// safety_number.h: the 60-digit number two people compare to know that each holds the other's
// real account identity key. Both sides compute the same text, whoever asks.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/secret.h"

namespace halyx {

// 30 digits that stand for one account: its identity key ("aik", 32 bytes) and its mailbox,
// hashed 5201 times with SHA-512 so that finding another key with the same digits is costly.
std::string safetyFingerprint(std::string_view mailbox, ByteView aik);

// Both fingerprints, the smaller first, in 12 groups of 5 digits: a space between groups and a
// line feed after every fourth group, none at the end.
std::string safetyNumber(std::string_view ownMailbox, ByteView ownAik, std::string_view theirMailbox,
                         ByteView theirAik);

namespace internal {

// The digits of a fingerprint hash: its first 30 bytes as six 40-bit big-endian numbers, each
// reduced modulo 100000 and written as 5 digits with leading zeros.
std::string fingerprintDigits(ByteView hash);

}  // namespace internal
}  // namespace halyx
