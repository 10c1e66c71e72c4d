// sample_account.h: an account model with every member filled (keys, contacts with pending lists,
// non-ASCII text, sessions, channel keys, an avatar), signed with fresh keys.
#pragma once

#include <cstdint>
#include <string>

#include "core/crypto/sign.h"
#include "core/state/account_state.h"

namespace halyx::test {

inline const std::string kSampleMailbox = "00112233445566778899aabbccddeeff";
inline const std::string kSampleChannel = "ffeeddccbbaa99887766554433221100";

// The account's own device list for `mailbox`, signed by `aik`, naming the device `dsk`.
SignedBlob sampleDeviceList(const Ed25519KeyPair& aik, const Ed25519KeyPair& dsk, const std::string& mailbox);

// A session with every field set (random keys).
RatchetSession sampleSession();

// The handle is "alice"; the own mailbox is kSampleMailbox.
AccountState sampleAccount();

// A freshly signed-up account as this device made it: fresh identity and device keys, a random
// mailbox, one signed prekey, no verification device, and a device list of `version` naming
// `user` and this device.
AccountState newAccount(const std::string& user, std::uint64_t version = 1);

// The account's device list signed again with another version or username, as after a change.
SignedBlob resignedDeviceList(const AccountState& account, std::uint64_t version, const std::string& user);

}  // namespace halyx::test
