// relay_fixture.cpp: test accounts and the client's side of sign-up and authentication.
#include "relay_fixture.h"

#include <gtest/gtest.h>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/puzzle.h"
#include "core/crypto/random.h"
#include "core/wire/pin_records.h"

namespace halyx::test {

// Builds the client's side of relay tests: a TestAccount holds a random mailbox, a username, an
// identity key and one Ed25519 key per device, and renders device lists, prekey bundles and PIN
// records signed with those keys. publish and requestToken run the sign-up puzzle and the
// challenge–response token flow over any InnerCall, and field and tokenOf read members from the
// answers.
TestAccount::TestAccount(std::string name, int deviceCount)
    : aik(ed25519Generate()), mailbox(randomHex(16)), user(std::move(name)) {
  for (int i = 0; i < deviceCount; ++i) devices.push_back(ed25519Generate());
}

std::string TestAccount::listBody(std::uint64_t version, const std::vector<int>& deviceIndexes) const {
  DeviceList list{mailbox, aik.publicKey, version, 1700000000000, {}, user};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // An empty index list selects every device; otherwise only listed indexes that exist are kept,
    // so {1} on a two-device account lists device 1 alone and out-of-range indexes are ignored.
    const bool wanted = deviceIndexes.empty() ||
                        std::find(deviceIndexes.begin(), deviceIndexes.end(), static_cast<int>(i)) != deviceIndexes.end();
    if (wanted) list.devices.push_back({deviceIdFromKey(devices[i].publicKey), devices[i].publicKey, "device", 1});
  }
  // The list is signed with the identity key, whereas prekeyBody and the PIN record are signed
  // with a device key.
  return nlohmann::json(makeDeviceList(list, aik.secretKey)).dump();
}

std::string TestAccount::prekeyBody(int index, std::uint32_t spkId) const {
  // A new X25519 pair is drawn on every call, so two bundles with the same spkId still carry
  // different keys.
  X25519KeyPair pair = x25519Generate();
  const SignedPrekey prekey{spkId, pair.publicKey, std::move(pair.secretKey), 1700000000000};
  return nlohmann::json(makePrekeyBundle(deviceId(index), prekey, devices[static_cast<std::size_t>(index)].secretKey))
      .dump();
}

std::string PinRecord::body() const {
  return nlohmann::json{{"mailbox", mailbox}, {"user", user}, {"salt", salt}, {"verifier", base64Encode(check)},
                        {"device", device}, {"sig", sig}}
      .dump();
}

PinRecord signedPinRecord(const TestAccount& account, int device, const std::string& mailbox, const std::string& user) {
  PinRecord record;
  record.mailbox = mailbox;
  record.user = user;
  record.salt = base64Encode(randomBytes(16));
  record.check = randomBytes(32);
  record.device = account.deviceId(device);
  // The signature covers the check in the same base64 form that body() sends as verifier, so the
  // signed text and the sent field agree.
  record.sig = base64Encode(ed25519Sign(account.devices[static_cast<std::size_t>(device)].secretKey,
                                        pinRecordText(mailbox, user, record.salt, base64Encode(record.check))));
  return record;
}

nlohmann::json field(const TunnelAnswer& answer, const std::string& name) {
  // Parsing without exceptions turns a non-JSON body into a discarded value; such a body, a
  // non-object or a missing member gives null, and get<std::string>() on that null throws.
  const auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains(name)) return nullptr;
  return json.at(name);
}

TunnelAnswer publish(const InnerCall& call, const std::string& body) {
  const TunnelAnswer first = call("POST", "/v1/accounts", body, "");
  // Any answer but 428, success or another refusal, is final; only 428 asks for the puzzle.
  if (first.status != 428) return first;
  const std::string seed = field(first, "seed").get<std::string>();
  const int bits = field(first, "bits").get<int>();
  // The puzzle text joins the seed and the mailbox taken from the body's signed device list; the
  // retry carries seed and answer in the pow query.
  const std::string mailbox = readDeviceList(*readSignedBlob(nlohmann::json::parse(body)))->mailbox;
  const std::string answer = solveSignupPuzzle("HalyxDM:signup-pow:v1\n" + seed + "\n" + mailbox + "\n", bits);
  return call("POST", "/v1/accounts?pow=" + seed + "." + answer, body, "");
}

TunnelAnswer requestToken(const InnerCall& call, const std::string& authority, const TestAccount& account, int device,
                          const std::optional<std::string>& mailbox) {
  const std::string id = account.deviceId(device);
  nlohmann::json request{{"device", id}};
  if (mailbox) request["mailbox"] = *mailbox;
  const TunnelAnswer challenge = call("POST", "/v1/auth/challenge", request.dump(), "");
  if (challenge.status != 200) return challenge;
  const std::string nonce = field(challenge, "nonce").get<std::string>();
  // The signed text joins the authority and the challenge's nonce, so a token asked for under
  // another authority signs different text.
  const Bytes sig = ed25519Sign(account.devices[static_cast<std::size_t>(device)].secretKey,
                                "HalyxDM:auth:v1\n" + authority + "\n" + nonce);
  return call("POST", "/v1/auth/token", nlohmann::json{{"device", id}, {"nonce", nonce}, {"sig", base64Encode(sig)}}.dump(),
              "");
}

std::string tokenOf(const TunnelAnswer& answer) {
  // The check is non-fatal: the test goes on, and gets an empty string when the answer holds no
  // string token.
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto token = field(answer, "token");
  return token.is_string() ? token.get<std::string>() : std::string();
}

}  // namespace halyx::test
