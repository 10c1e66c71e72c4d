// The TPM layer against real software TPMs: sealing at create, unsealing at open, refusal on
// another TPM, the upgrade of a file without a TPM layer, and the key blobs on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/vault/halyx_file.h"
#include "support/file_text.h"
#include "support/swtpm.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

using nlohmann::json;

// Both pieces are joined to build the expected descriptions: the TPM piece sits just inside the
// outer seal.
const std::string kSeal = "owner-only file permissions (no OS key seal)";
const std::string kTpmPiece = "TPM 2.0 key (RSA-OAEP-SHA256, non-exportable) + ";

const json kState = {{"identity", {{"handle", "alice"}}}, {"contacts", json::array({"bob"})}};

std::string text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads the "key" member straight from the file on disk, without HalyxFile, so on-disk changes can
// be checked separately from in-memory state.
json keyRecordOnDisk(const std::filesystem::path& path) {
  return json::parse(test::readFileText(path)).at("key");
}

// One profile's halyx file, with the key blobs in a folder of the test's own.
class HalyxTpm : public ::testing::Test {
 protected:
  // Not required, and the key blobs go to this fixture's own folder, so tests never touch a shared
  // key location.
  TpmConfig tpmConfig(const std::string& tcti) const { return TpmConfig{tcti, keyDir, false}; }

  test::TempDir dir;
  std::filesystem::path path = dir.path() / "profile" / "halyx.json";
  std::filesystem::path keyDir = dir.path() / "HalyxDM" / "tpm-keys";
  // Each test gets its own software TPM; tcti() gives the route that the configs below pass on.
  test::Swtpm tpm;

  // Only the profile folder is created here. keyDir is left for create to make, which lets the
  // first test check the folder's mode.
  void SetUp() override { std::filesystem::create_directories(path.parent_path()); }
};

// With a PIN and a TPM, the record names the path-derived key with SHA256 and stores a 256-byte
// "bound" value. The blob file is owner-only (0600) inside an owner-only folder (0700), and
// reopening with the same PIN restores the state.
TEST_F(HalyxTpm, PinAndTpmFileOpensAgain) {
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    file.create(kState, "2468", false, std::nullopt);
    EXPECT_EQ(file.describeProtection(), "PIN (Argon2id 256 MiB) + " + kTpmPiece + kSeal);
  }
  const json record = keyRecordOnDisk(path);
  EXPECT_EQ(record.at("tpm"), (json{{"key", tpmKeyName(path)}, {"oaep", "SHA256"}}));
  EXPECT_EQ(base64Decode(record.at("bound").get<std::string>()).size(), 256u);
  const auto blob = keyDir / (tpmKeyName(path) + ".key");
  EXPECT_EQ(test::fileMode(blob), 0600);
  EXPECT_EQ(test::fileMode(keyDir), 0700);

  HalyxFile reopened(path, tpmConfig(tpm.tcti()));
  EXPECT_EQ(text(reopened.open("2468")), kState.dump());
  EXPECT_EQ(reopened.describeProtection(), "PIN (Argon2id 256 MiB) + " + kTpmPiece + kSeal);
}

// A fresh TPM holding the same blob, and the right TPM with a key folder lacking the blob, must
// both fail with the same message. In both cases the file's bytes stay unchanged.
TEST_F(HalyxTpm, AnotherTpmCannotOpenTheFileAndLeavesItUnchanged) {
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    file.create(kState, "", false, std::nullopt);
  }
  const std::string before = test::readFileText(path);
  test::Swtpm other;
  struct Case {
    std::string label;
    TpmConfig config;
  };
  const std::vector<Case> cases = {
      {"same blob, fresh TPM", tpmConfig(other.tcti())},
      {"same TPM, blob missing", TpmConfig{tpm.tcti(), dir.path() / "elsewhere", false}},
  };
  for (const auto& c : cases) {
    HalyxFile file(path, c.config);
    try {
      file.open("");
      // Reached only if open returned, which marks this case as failed.
      ADD_FAILURE() << c.label << ": opened";
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), "TPM key not found (halyx belongs to a different PC or user)")
          << c.label;
    }
    EXPECT_FALSE(file.isUnlocked()) << c.label;
    EXPECT_EQ(test::readFileText(path), before) << c.label;
  }
}

// A file created without a TPM opens under a TPM config, and its description already shows the TPM
// layer. The disk only gains the layer at save, and after that a config without the TPM can no
// longer open the file.
TEST_F(HalyxTpm, FileWithoutTpmGainsItAtTheNextOpen) {
  {
    HalyxFile file(path, TpmConfig{});
    file.create(kState, "1357", false, std::nullopt);
  }
  EXPECT_FALSE(keyRecordOnDisk(path).contains("tpm"));
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    EXPECT_EQ(text(file.open("1357")), kState.dump());
    EXPECT_EQ(file.describeProtection(), "PIN (Argon2id 256 MiB) + " + kTpmPiece + kSeal);
    EXPECT_FALSE(keyRecordOnDisk(path).contains("tpm")) << "the upgrade waits for the next save";
    file.save(kState);
  }
  EXPECT_TRUE(keyRecordOnDisk(path).contains("tpm"));
  HalyxFile withTpm(path, tpmConfig(tpm.tcti()));
  EXPECT_EQ(text(withTpm.open("1357")), kState.dump());
  HalyxFile withoutTpm(path, TpmConfig{});
  EXPECT_THROW(withoutTpm.open("1357"), CryptoError);
}

// Edits only the stored "oaep" member of a file sealed with SHA-256. A missing member opens as
// SHA-256, while SHA1 makes the TPM decrypt fail.
TEST_F(HalyxTpm, TheStoredOaepHashIsTheOneUsed) {
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    file.create(kState, "", false, std::nullopt);
  }
  const json original = json::parse(test::readFileText(path));
  struct Case {
    std::string label;
    json oaep;  // null: the member is removed
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing reads as SHA-256", nullptr, ""},
      {"SHA256", "SHA256", ""},
      {"SHA1 is refused by this key", "SHA1", "TPM decrypt failed"},
  };
  for (const auto& c : cases) {
    json changed = original;
    if (c.oaep.is_null()) {
      changed["key"]["tpm"].erase("oaep");
    } else {
      changed["key"]["tpm"]["oaep"] = c.oaep;
    }
    test::writeFileText(path, changed.dump());
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    try {
      EXPECT_EQ(text(file.open("")), kState.dump()) << c.label;
      // An open that succeeds is correct only for cases that expect no error.
      EXPECT_EQ(c.error, "") << c.label;
    } catch (const CryptoError& error) {
      // With an expected error of "", any thrown error fails the case.
      EXPECT_EQ(error.what(), c.error) << c.label;
    }
  }
}

// Moves the first file away and creates a second one at the same path. The blob named after that
// path keeps its bytes, and both files still open under the one blob.
TEST_F(HalyxTpm, AKeyBlobIsReusedNeverReplaced) {
  const auto setAside = dir.path() / "set-aside" / "halyx.json";
  std::filesystem::create_directories(setAside.parent_path());
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    file.create(json{{"n", 1}}, "", false, std::nullopt);
  }
  const auto blob = keyDir / (tpmKeyName(path) + ".key");
  const std::string firstBlob = test::readFileText(blob);
  std::filesystem::rename(path, setAside);
  {
    HalyxFile file(path, tpmConfig(tpm.tcti()));
    file.create(json{{"n", 2}}, "", false, std::nullopt);
  }
  EXPECT_EQ(test::readFileText(blob), firstBlob);
  HalyxFile current(path, tpmConfig(tpm.tcti()));
  EXPECT_EQ(text(current.open("")), R"({"n":2})");
  // The moved file names its key in its record, so it still opens from its new folder.
  HalyxFile moved(setAside, tpmConfig(tpm.tcti()));
  EXPECT_EQ(text(moved.open("")), R"({"n":1})");
}

// Each combination gets its own folder, with no PIN, so no PIN piece appears. The description is
// empty while locked and identical after reopening with the device function.
TEST_F(HalyxTpm, DescribeProtectionForEachCombination) {
  const X25519KeyPair device = x25519Generate();
  // The three ids are 32 lower-case hex characters and the chip has 16 characters, the lengths the
  // completeness check accepts.
  const VerifierRecord record{Bytes(32, 7), device.publicKey, std::string(32, 'a'),
                              std::string(32, 'b'), std::string(32, 'c'), "0123456789ABCDEF"};
  const DeviceFunction answer = [&device](ByteView eph) { return x25519(device.secretKey, eph); };
  struct Case {
    std::string label;
    bool tpmOn;
    bool withDevice;
    bool hello;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, false, kSeal},
      {"hello", false, false, true, kSeal + " + Windows Hello gate"},
      {"device", false, true, false, "verification device + " + kSeal},
      {"tpm", true, false, false, kTpmPiece + kSeal},
      {"device, tpm and hello", true, true, true,
       "verification device + " + kTpmPiece + kSeal + " + Windows Hello gate"},
  };
  for (const auto& c : cases) {
    const auto casePath = dir.path() / c.label / "halyx.json";
    std::filesystem::create_directories(casePath.parent_path());
    const TpmConfig config = c.tpmOn ? tpmConfig(tpm.tcti()) : TpmConfig{};
    const auto deviceRecord = c.withDevice ? std::optional<VerifierRecord>(record) : std::nullopt;
    {
      HalyxFile file(casePath, config);
      file.create(kState, "", c.hello, deviceRecord);
      EXPECT_EQ(file.describeProtection(), c.expected) << c.label;
      file.lock();
      EXPECT_EQ(file.describeProtection(), "") << c.label;
    }
    HalyxFile reopened(casePath, config);
    reopened.open("", answer);
    EXPECT_EQ(reopened.describeProtection(), c.expected) << c.label << " (reopened)";
  }
}

}  // namespace
}  // namespace halyx
