// relay_fixture.h: accounts for relay tests (identity key, mailbox, devices, signed lists) and
// the client's side of sign-up and authentication, over any way of making an inner call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "core/wire/prekey_bundle.h"
#include "core/wire/tunnel.h"

namespace halyx::test {

// Makes one inner call: method, path, body, token.
using InnerCall = std::function<TunnelAnswer(const std::string&, const std::string&, const std::string&,
                                             const std::string&)>;

struct TestAccount {
  TestAccount(std::string user, int deviceCount);

  // The signed device list of `version` naming the devices at `deviceIndexes` (all when empty).
  std::string listBody(std::uint64_t version, const std::vector<int>& deviceIndexes = {}) const;
  std::string deviceId(int index) const { return deviceIdFromKey(devices[static_cast<std::size_t>(index)].publicKey); }
  // A prekey bundle of a device, signed with that device's key.
  std::string prekeyBody(int index, std::uint32_t spkId) const;

  Ed25519KeyPair aik;
  std::string mailbox;
  std::string user;
  std::vector<Ed25519KeyPair> devices;
};

// A PIN check as a device would store it: the fields and the device's signature over them.
struct PinRecord {
  std::string mailbox;
  std::string user;
  std::string salt;
  Bytes check;
  std::string device;
  std::string sig;

  std::string body() const;
};

// A fresh PIN check (random salt and check) signed by the account's device `device`.
PinRecord signedPinRecord(const TestAccount& account, int device, const std::string& mailbox, const std::string& user);

// POST /v1/accounts with `body`, solving the sign-up puzzle when asked; the final answer.
TunnelAnswer publish(const InnerCall& call, const std::string& body);

// Challenge and token for a device, signing the text for `authority`; the token answer. The
// challenge names the account `mailbox` when one is given.
TunnelAnswer requestToken(const InnerCall& call, const std::string& authority, const TestAccount& account, int device,
                          const std::optional<std::string>& mailbox = std::nullopt);

// The token of a successful requestToken; fails the test otherwise.
std::string tokenOf(const TunnelAnswer& answer);

// The member of a JSON body (null when the body is not JSON).
nlohmann::json field(const TunnelAnswer& answer, const std::string& name);

}  // namespace halyx::test
