// The key record's layers without a TPM: the verification device layer, the refusals of the outer
// seal and of a required or unreachable TPM, and the one-line description of a record.
#include "core/vault/key_protection.h"

#include <gtest/gtest.h>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/vault/halyx_file.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

const std::string kSeal = "owner-only file permissions (no OS key seal)";

// Copies the opened state bytes into a string so they can be compared with the compact JSON text
// of the state the file was created with.
std::string text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A verification device simulated in the test: its X25519 key pair and public record.
struct TestDevice {
  // Each TestDevice draws a fresh key pair, so `device` and `stranger` below hold different
  // secrets and neither can answer for the other.
  X25519KeyPair keys = x25519Generate();
  // Every field is built to pass the completeness check at create: a 32-byte ed value, the real
  // X25519 public key, three 32-character lower-case hex ids and a 16-character chip. Each damage
  // case further down breaks exactly one of these.
  VerifierRecord record{Bytes(32, 9), keys.publicKey, std::string(32, '0'), "0123456789abcdef0123456789abcdef",
                        std::string(32, 'f'), "E6614103E7452D2F"};
  // The answer is X25519 of the device's secret key with the ephemeral public key the file hands
  // over, so only the holder of the secret that matches record.x yields the right shared secret.
  // The lambda captures `this`, so the TestDevice must outlive the function it returns.
  DeviceFunction answer() const {
    return [this](ByteView eph) { return x25519(keys.secretKey, eph); };
  }
};

// Creates a file guarded by the device layer with an empty PIN, checks what the layer writes to
// disk, then reopens it and tries each wrong answer before the right one.
TEST(HalyxKeyDevice, OnlyTheDeviceOpensItsLayer) {
  test::TempDir dir;
  const TestDevice device;
  // A default TpmConfig adds no TPM layer, so apart from the outer seal only the device layer
  // guards the key here.
  HalyxFile file(dir.path() / "halyx.json", TpmConfig{});
  file.create(json{{"n", 1}}, "", false, device.record);
  const json layer = json::parse(test::readFileText(file.path())).at("key").at("verifier");
  std::vector<std::string> names;
  for (const auto& item : layer.items()) names.push_back(item.key());
  // nlohmann::json keeps object members sorted by key, so items() yields ascending names. The
  // comparison therefore pins the exact member set, and any extra member written into the layer
  // would fail it.
  EXPECT_EQ(names, (std::vector<std::string>{"chip", "ed", "eph", "id1", "id2", "id3", "iv", "x"}));
  EXPECT_EQ(layer.at("x"), base64Encode(device.keys.publicKey));
  EXPECT_EQ(layer.at("chip"), "E6614103E7452D2F");

  // A second HalyxFile reads the record back from disk, so the checks below prove that the layer
  // survives a round trip rather than just living in memory.
  HalyxFile reopened(file.path(), TpmConfig{});
  EXPECT_TRUE(reopened.hasVerifier());
  const auto stored = reopened.deviceRecord();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ed, device.record.ed);
  EXPECT_EQ(stored->x, device.record.x);
  EXPECT_EQ(stored->id2, device.record.id2);
  EXPECT_EQ(stored->chip, device.record.chip);

  const TestDevice stranger;
  struct Case {
    std::string label;
    DeviceFunction function;
    std::string error;
  };
  // An empty function asks for the device. A foreign key pair and a 16-byte answer both get the
  // same generic refusal. An exception thrown by the function reaches the caller with its own
  // message unchanged.
  const std::vector<Case> cases = {
      {"no device", {}, "insert verification device"},
      {"another device", stranger.answer(), "verification device could not open this halyx"},
      {"device refuses", [](ByteView) -> SecretBytes { throw std::runtime_error("device refused"); },
       "device refused"},
      {"short answer", [](ByteView) { return SecretBytes(16, 1); },
       "verification device could not open this halyx"},
  };
  // One reopened object serves every case, so each failure must leave it locked and must not
  // disturb the correct open at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownMessage([&] { reopened.open("", c.function); }), c.error) << c.label;
    EXPECT_FALSE(reopened.isUnlocked()) << c.label;
  }
  EXPECT_EQ(text(reopened.open("", device.answer())), R"({"n":1})");
}

// Each case damages one field of an otherwise valid record. create must refuse it before touching
// the disk: no file exists and nothing is unlocked afterwards.
TEST(HalyxKeyDevice, AnIncompleteRecordIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string label;
    std::function<void(VerifierRecord&)> damage;
  };
  const std::vector<Case> cases = {
      {"upper-case id", [](VerifierRecord& r) { r.id1[5] = 'A'; }},
      {"short id", [](VerifierRecord& r) { r.id3.pop_back(); }},
      {"chip of 15", [](VerifierRecord& r) { r.chip.pop_back(); }},
      {"chip of 17", [](VerifierRecord& r) { r.chip += "0"; }},
      {"ed of 31 bytes", [](VerifierRecord& r) { r.ed.pop_back(); }},
      {"x of 33 bytes", [](VerifierRecord& r) { r.x.push_back(0); }},
  };
  // A fresh directory and device per case, so a file left by one case cannot affect the exists()
  // check of the next.
  for (const auto& c : cases) {
    test::TempDir dir;
    TestDevice device;
    c.damage(device.record);
    HalyxFile file(dir.path() / "halyx.json", TpmConfig{});
    EXPECT_EQ(test::thrownMessage([&] { file.create(json::object(), "", false, device.record); }),
              "verification device record is incomplete")
        << c.label;
    EXPECT_FALSE(file.exists()) << c.label;
    EXPECT_FALSE(file.isUnlocked()) << c.label;
  }
}

TEST(HalyxKeyRecord, UnwrapRefusesWhatThisBuildCannotOpen) {
  const SecretBytes key = randomSecretBytes(32);
  // Empty PIN, no gate, no device and a default TpmConfig give a record whose only layer is the
  // outer "bound" seal.
  const json plain = wrapHalyxKey(key, "", false, std::nullopt, "/tmp/halyx.json", TpmConfig{});
  // Returns an edited copy, so `plain` stays intact for later cases and for the final successful
  // unwrap.
  const auto with = [&plain](const std::function<void(json&)>& change) {
    json record = plain;
    change(record);
    return record;
  };
  struct Case {
    std::string label;
    json record;
    TpmConfig tpm;
    std::string error;
  };
  // Each edit is refused with its own message. A "dpapi" member is refused on this build. A record
  // without "bound" reports the seal missing. A required TPM refuses a record with no "tpm"
  // member. A record naming a TPM key reports the route it tried, with the reason in parentheses.
  const std::vector<Case> cases = {
      {"sealed by a Windows account", with([](json& r) { r["dpapi"] = "AAAA"; }), TpmConfig{},
       "This halyx is sealed to a Windows account."},
      {"no seal", with([](json& r) { r.erase("bound"); }), TpmConfig{}, "halyx key seal is missing"},
      {"TPM required", plain, TpmConfig{"none", "", true}, "This halyx has no TPM seal."},
      {"TPM switched off",
       with([](json& r) { r["tpm"] = {{"key", "HalyxDM-halyx-0011223344556677"}}; }), TpmConfig{},
       "The TPM could not be reached through none (switched off by HALYX_TPM_TCTI)."},
      {"no TPM device",
       with([](json& r) { r["tpm"] = {{"key", "HalyxDM-halyx-0011223344556677"}}; }),
       TpmConfig{"device:/nonexistent/tpmrm0", "", false},
       "The TPM could not be reached through device:/nonexistent/tpmrm0 (no such file or directory)."},
  };
  for (const auto& c : cases) {
    // The third argument is an empty device function, since none of these records has a verifier
    // layer.
    EXPECT_EQ(test::thrownMessage([&] { unwrapHalyxKey(c.record, "", {}, c.tpm); }), c.error) << c.label;
  }
  // The untouched record still unwraps to the original key, so each failure above came from its
  // edit alone.
  EXPECT_EQ(unwrapHalyxKey(plain, "", {}, TpmConfig{}), key);
}

TEST(HalyxKeyRecord, AnUnreachableTpmNamesItsTcti) {
  // The "bound" value is never decrypted. The record only has to name a TPM key so that unwrap
  // tries to reach the TPM.
  const json record = {{"hello", false},
                       {"bound", base64Encode(Bytes(256, 1))},
                       {"tpm", {{"key", "HalyxDM-halyx-0011223344556677"}, {"oaep", "SHA256"}}}};
  // Port 1 on loopback: nothing listens there, even inside the test's network namespace.
  const std::string tcti = "swtpm:host=127.0.0.1,port=1";
  const std::string error = test::thrownMessage([&] { unwrapHalyxKey(record, "", {}, TpmConfig{tcti, "", false}); });
  // Only the frame of the message is checked: the tcti after the fixed prefix, and a closing ")."
  // around the reason text.
  EXPECT_TRUE(error.starts_with("The TPM could not be reached through " + tcti + " (")) << error;
  EXPECT_TRUE(error.ends_with(").")) << error;
  // tpmAvailable reports the same unreachable route as false rather than throwing.
  EXPECT_FALSE(tpmAvailable(TpmConfig{tcti, "", false}));
}

TEST(HalyxKeyRecord, ThePinLayerUsesTheStoredArgonCosts) {
  const SecretBytes key = randomSecretBytes(32);
  const Bytes salt(16, 2);
  const Bytes iv(12, 3);
  // Seals the key under argon2id with 1 pass and 8192 of memory and stores those same costs.
  // Unwrap can succeed only if it derives with the stored costs, because any other cost yields a
  // different key and the GCM tag check fails.
  const Bytes wrapped = aesGcmSeal(argon2id("2468", salt, 1, 8192), iv, key, "HalyxDM:halyx-key:v1");
  json record = {{"hello", false},
                 {"argon", {{"salt", base64Encode(salt)}, {"ops", 1}, {"mem", 8192}, {"iv", base64Encode(iv)}}},
                 {"bound", base64Encode(wrapped)}};
  EXPECT_EQ(unwrapHalyxKey(record, "2468", {}, TpmConfig{}), key);
  // A changed digit and an empty PIN both end in a failed tag check, and each is reported as
  // "wrong PIN".
  for (const std::string pin : {"2469", ""}) {
    EXPECT_EQ(test::thrownMessage([&] { unwrapHalyxKey(record, pin, {}, TpmConfig{}); }), "wrong PIN") << pin;
  }
  // A negative, a fractional and a text pass count must each raise nlohmann's type_error rather
  // than being turned into a number of passes.
  for (const json& cost : {json(-1), json(1.5), json("1")}) {
    record["argon"]["ops"] = cost;
    EXPECT_THROW(unwrapHalyxKey(record, "2468", {}, TpmConfig{}), json::type_error) << cost.dump();
  }
}

// Costs beyond 10 passes or 1 GiB are refused before hashing (else an unlock could take many
// seconds and gigabytes); costs up to the bounds are hashed and fail only on the PIN.
TEST(HalyxKeyRecord, UnreasonableArgonCostsAreRefusedBeforeHashing) {
  const Bytes iv(12, 3);
  struct Case {
    json ops;
    json mem;
    std::string error;
  };
  // Traced against the bounds: 11 passes exceeds 10; 1073741824 + 1024 bytes is just over 1 GiB;
  // 2^31 and the largest 64-bit value exceed it as well. The last case sits at exactly 10 passes
  // with 8192 bytes, so it passes the cost check and is hashed.
  const std::vector<Case> cases = {
      {11, 8192, "halyx file asks for unreasonable PIN hashing costs"},
      {30, 268435456, "halyx file asks for unreasonable PIN hashing costs"},
      {1, 1073741824ull + 1024, "halyx file asks for unreasonable PIN hashing costs"},
      {3, 2147483648ull, "halyx file asks for unreasonable PIN hashing costs"},
      {1, json(18446744073709551615ull), "halyx file asks for unreasonable PIN hashing costs"},
      {10, 8192, "wrong PIN"},
  };
  // Every record carries the same 48 bytes that no PIN opens, so a case that gets past the cost
  // check ends in "wrong PIN".
  for (const auto& c : cases) {
    const json record = {
        {"hello", false},
        {"argon", {{"salt", base64Encode(Bytes(16, 2))}, {"ops", c.ops}, {"mem", c.mem}, {"iv", base64Encode(iv)}}},
        {"bound", base64Encode(Bytes(48, 7))}};
    EXPECT_EQ(test::thrownMessage([&] { unwrapHalyxKey(record, "2468", {}, TpmConfig{}); }), c.error)
        << c.ops.dump() << " passes, " << c.mem.dump() << " bytes";
  }
}

TEST(HalyxKeyRecord, AWrapWithoutARequiredTpmFails) {
  test::TempDir dir;
  // The TpmConfig is required and its route is "none", so create must fail before it writes
  // anything.
  HalyxFile file(dir.path() / "halyx.json", TpmConfig{"none", dir.path() / "keys", true});
  EXPECT_EQ(test::thrownMessage([&] { file.create(json::object(), "", false, std::nullopt); }),
            "No TPM is available through the Linux TPM driver.");
  EXPECT_FALSE(file.exists());
  EXPECT_FALSE(file.isUnlocked());
}

// Layers are listed from the inside out, joined by " + ": device, PIN, TPM key, outer seal, then
// the gate. Empty verifier and argon objects are enough to name their layers, and the PIN piece
// shows 256 MiB even with no costs stored. The OAEP hash is read from "oaep", and SHA256 is shown
// when that member is absent.
TEST(HalyxKeyRecord, DescriptionNamesTheLayersFromTheInsideOut) {
  struct Case {
    json record;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"hello", false}, {"bound", ""}}, kSeal},
      {{{"hello", true}, {"bound", ""}}, kSeal + " + Windows Hello gate"},
      {{{"hello", false}, {"bound", ""}, {"tpm", {{"key", "k"}}}},
       "TPM 2.0 key (RSA-OAEP-SHA256, non-exportable) + " + kSeal},
      {{{"hello", true},
        {"bound", ""},
        {"verifier", json::object()},
        {"argon", json::object()},
        {"tpm", {{"key", "k"}, {"oaep", "SHA1"}}}},
       "verification device + PIN (Argon2id 256 MiB) + TPM 2.0 key (RSA-OAEP-SHA1, "
       "non-exportable) + " + kSeal + " + Windows Hello gate"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeKeyRecord(c.record), c.expected) << c.record.dump();
}

// The name is a fixed 14-character prefix followed by 16 lower-case hex characters, 30 in all. The
// path is made absolute and normalised first: a ".." detour and a relative path match their
// resolved forms, and a different folder gives a different name.
TEST(HalyxKeyRecord, TheTpmKeyNameDependsOnTheAbsolutePath) {
  const std::string name = tpmKeyName("/home/a/.local/share/HalyxDM/profiles/work/halyx.json");
  ASSERT_EQ(name.size(), 30u);
  EXPECT_TRUE(name.starts_with("HalyxDM-halyx-"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 14), std::string::npos) << name;
  EXPECT_EQ(tpmKeyName("/home/a/.local/share/HalyxDM/profiles/x/../work/halyx.json"), name);
  EXPECT_NE(tpmKeyName("/home/a/.local/share/HalyxDM/profiles/home/halyx.json"), name);
  EXPECT_EQ(tpmKeyName("relative/halyx.json"),
            tpmKeyName(std::filesystem::current_path() / "relative/halyx.json"));
}

}  // namespace
}  // namespace halyx
