// The halyx file without a TPM: its exact format, the body encryption, the version check, damage,
// leftovers of interrupted saves, and the questions the lock screen asks.
#include "core/vault/halyx_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/kdf.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

const json kState = {{"identity", {{"handle", "alice"}}}, {"note", "gr\xc3\xbc\xc3\x9f"}};

// Copies the bytes unchanged, so comparisons against dump() are byte-exact.
std::string text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

json onDisk(const std::filesystem::path& path) { return json::parse(test::readFileText(path)); }

// A profile folder with a file that has no PIN, no device and no TPM (TPM switched off).
class HalyxFileTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir, then path, then file. Moving `file` above `path`
  // would construct it from a path not yet built.
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "halyx.json";
  HalyxFile file{path, TpmConfig{}};

  void createPlain(const json& state = kState) { file.create(state, "", false, std::nullopt); }

  // Returns the message of whatever std::exception open throws, so JSON and runtime errors are
  // both caught; returns an empty string when the open succeeds.
  std::string openError(HalyxFile& target, const std::string& pin = "") {
    try {
      target.open(pin);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(HalyxFileTest, WritesTheCompactSortedFormatWithTheBodyUnderTheDerivedKey) {
  createPlain();
  const std::string written = test::readFileText(path);
  const json header = json::parse(written);
  // nlohmann::json stores object members in key order, and dump() without an indent is compact, so
  // byte equality proves both properties at once.
  EXPECT_EQ(written, header.dump()) << "compact, members in ascending order";
  EXPECT_EQ(written.find('\n'), std::string::npos);
  std::vector<std::string> names;
  for (const auto& item : header.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{"ct", "iv", "key", "name", "salt", "v"}));
  EXPECT_EQ(header.at("v"), 1);
  EXPECT_EQ(header.at("name"), "alice");
  EXPECT_EQ(header.at("key").size(), 2u) << header.at("key").dump();
  EXPECT_EQ(header.at("key").at("hello"), false);
  EXPECT_EQ(test::fileMode(path), 0600);

  // With no layer the "bound" member is the key itself; the body must open the documented way.
  const Bytes key = base64Decode(header.at("key").at("bound").get<std::string>());
  const Bytes salt = base64Decode(header.at("salt").get<std::string>());
  const Bytes iv = base64Decode(header.at("iv").get<std::string>());
  ASSERT_EQ(key.size(), 32u);
  ASSERT_EQ(salt.size(), 32u);
  ASSERT_EQ(iv.size(), 12u);
  // Rebuilds the body key without HalyxFile: HKDF-SHA256 over the header salt and the bound key,
  // with a fixed info string and a 32-byte output. The open below also needs the exact
  // additional-data string.
  const SecretBytes bodyKey = hkdfSha256(salt, key, "HalyxDM_halyx_body_v1", 32);
  const auto body = aesGcmOpen(bodyKey, iv, base64Decode(header.at("ct").get<std::string>()),
                               "HalyxDM:halyx-body:v1");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(text(*body), R"({"identity":{"handle":"alice"},"note":"grüß"})");
}

TEST_F(HalyxFileTest, OpenReturnsTheStateAndLockDropsTheKey) {
  createPlain();
  EXPECT_TRUE(file.isUnlocked());
  file.lock();
  EXPECT_FALSE(file.isUnlocked());
  EXPECT_EQ(text(file.open("")), kState.dump());
  EXPECT_TRUE(file.isUnlocked());
}

// Only a string at identity.handle becomes the name. A numeric handle, an identity that is itself
// a string, or a top-level array all leave out the "name" member, and savedName returns "".
TEST_F(HalyxFileTest, TheNameIsCopiedOnlyFromAStringHandle) {
  struct Case {
    json state;
    bool named;
  };
  const std::vector<Case> cases = {
      {{{"identity", {{"handle", "bob"}}}}, true},
      {{{"identity", {{"handle", 7}}}}, false},
      {{{"identity", "bob"}}, false},
      {json::array(), false},
  };
  for (const auto& c : cases) {
    test::TempDir caseDir;
    HalyxFile caseFile(caseDir.path() / "halyx.json", TpmConfig{});
    caseFile.create(c.state, "", false, std::nullopt);
    EXPECT_EQ(onDisk(caseFile.path()).contains("name"), c.named) << c.state.dump();
    EXPECT_EQ(caseFile.savedName(), c.named ? "bob" : "") << c.state.dump();
  }
}

// Any object whose "v" is the number 1 is accepted; 1.0 counts as equal, and unknown members are
// allowed. A string or boolean version, a missing "v" and any non-object all give the same
// message.
TEST_F(HalyxFileTest, ReadHeaderAcceptsOnlyVersionOne) {
  struct Case {
    std::string content;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {R"({"v":1})", ""},
      {R"({"v":1.0,"zz":[]})", ""},
      {R"({"v":2})", "unsupported halyx version"},
      {R"({"v":"1"})", "unsupported halyx version"},
      {R"({"v":true})", "unsupported halyx version"},
      {R"({"ver":1})", "unsupported halyx version"},
      {R"([1])", "unsupported halyx version"},
      {R"(1)", "unsupported halyx version"},
  };
  for (const auto& c : cases) {
    test::writeFileText(path, c.content);
    try {
      // When readHeader throws, the expectation that the error is empty is skipped and the catch
      // compares the message instead; a case meant to fail that returns normally fails that
      // expectation.
      EXPECT_EQ(file.readHeader(), json::parse(c.content)) << c.content;
      EXPECT_EQ(c.error, "") << c.content;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error) << c.content;
    }
  }
}

TEST_F(HalyxFileTest, ReadHeaderRefusesSyntaxErrorsCommentsAndMissingFiles) {
  for (const std::string content : {"", "{", R"({"v":1} // note)", R"(/* c */ {"v":1})"}) {
    test::writeFileText(path, content);
    const std::string error = test::thrownMessage([&] { file.readHeader(); });
    // Empty text, an unclosed brace and both comment styles all surface nlohmann's own parse_error
    // messages.
    EXPECT_TRUE(error.starts_with("[json.exception.parse_error.")) << content << ": " << error;
  }
  std::filesystem::remove(path);
  // A missing file gets a distinct message rather than a parse error.
  EXPECT_EQ(test::thrownMessage([&] { file.readHeader(); }), "cannot read halyx file");
}

// A folder, and a link to /proc/self/mem whose first read fails, both open but cannot be read;
// readHeader and open must report them the same way.
TEST_F(HalyxFileTest, SomethingThatOpensButCannotBeReadIsAnUnreadableFile) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      {"a read error", [&] { std::filesystem::create_symlink("/proc/self/mem", path); }},
  };
  for (const auto& c : cases) {
    // remove_all clears the previous case's folder or link before the next case is made.
    std::filesystem::remove_all(path);
    c.make();
    EXPECT_EQ(test::thrownMessage([&] { file.readHeader(); }), "cannot read halyx file") << c.name;
    EXPECT_EQ(test::thrownMessage([&] { file.open(""); }), "cannot read halyx file") << c.name;
  }
}

// A save cut short in the ciphertext: the reader's text says where, never what it read.
TEST_F(HalyxFileTest, ASyntaxErrorNeverEchoesTheFile) {
  createPlain();
  const std::string whole = test::readFileText(path);
  const std::string ct = json::parse(whole).at("ct").get<std::string>();
  struct Case {
    const char* name;
    std::string content;
  };
  // The three cases are a file cut off in the middle of the ciphertext string, a raw newline
  // (which JSON forbids inside strings) placed within it, and a bare word after the string is
  // closed.
  const std::vector<Case> cases = {
      {"cut inside the ciphertext", whole.substr(0, whole.find(ct) + ct.size() / 2)},
      {"a control character in the ciphertext", whole.substr(0, whole.find(ct) + 8) + "\n" + ct},
      {"a stray word after the key", whole.substr(0, whole.find(ct)) + ct + "\" " + ct + "}"},
  };
  for (const auto& c : cases) {
    test::writeFileText(path, c.content);
    const std::string error = test::thrownMessage([&] { file.readHeader(); });
    EXPECT_TRUE(error.starts_with("[json.exception.parse_error.101] parse error at line ")) << c.name << ": "
                                                                                                     << error;
    // Neither the start of the ciphertext nor nlohmann's "last read" excerpt may appear in the
    // message, and its length is capped, so the error text cannot carry the file's contents.
    EXPECT_EQ(error.find(ct.substr(0, 8)), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find("last read"), std::string::npos) << c.name << ": " << error;
    EXPECT_LT(error.size(), 200u) << c.name;
  }
}

TEST_F(HalyxFileTest, AHeaderNestedTooDeeplyIsRefused) {
  const auto nested = [](std::size_t depth) {
    // For example, nested(2) gives {"v":1,"x":[[]]}.
    return R"({"v":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  test::writeFileText(path, nested(50));
  EXPECT_EQ(file.readHeader().at("v"), 1);
  // Depths of 100 and 100000 must be refused with the version message rather than accepted or
  // allowed to crash the reader.
  for (const std::size_t depth : {100u, 100000u}) {
    test::writeFileText(path, nested(depth));
    try {
      file.readHeader();
      ADD_FAILURE() << depth << " levels accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "unsupported halyx version") << depth;
    }
  }
}

// HKDF still turns a key of 0, 16 or 33 bytes into a 32-byte body key under which this ciphertext
// authenticates. The authentication message must therefore come from the key-size rule, and the
// file must stay locked.
TEST_F(HalyxFileTest, OnlyA32ByteKeyOpensTheBody) {
  // A record whose layers give a key of another size, with a body that does open under it.
  for (const std::size_t size : {0u, 16u, 33u}) {
    const Bytes key(size, 3);
    const Bytes salt(32, 4);
    const Bytes iv(12, 5);
    const Bytes ct = aesGcmSeal(hkdfSha256(salt, key, "HalyxDM_halyx_body_v1", 32), iv, "{}",
                                "HalyxDM:halyx-body:v1");
    const json header = {{"v", 1},
                         {"key", {{"hello", false}, {"bound", base64Encode(key)}}},
                         {"salt", base64Encode(salt)},
                         {"iv", base64Encode(iv)},
                         {"ct", base64Encode(ct)}};
    test::writeFileText(path, header.dump());
    EXPECT_EQ(openError(file), "halyx body failed authentication (tampered or corrupted)") << size;
    EXPECT_FALSE(file.isUnlocked()) << size;
  }
}

// Every save draws a new salt and iv, so the ciphertext changes even for the same state, while the
// key record, name and version stay the same.
TEST_F(HalyxFileTest, TwoSavesDifferInSaltIvAndCiphertextOnly) {
  createPlain();
  file.save(kState);
  const json first = onDisk(path);
  file.save(kState);
  const json second = onDisk(path);
  for (const char* member : {"salt", "iv", "ct"}) {
    EXPECT_NE(first.at(member), second.at(member)) << member;
  }
  for (const char* member : {"key", "name", "v"}) {
    EXPECT_EQ(first.at(member), second.at(member)) << member;
  }
}

// Members the file does not know survive a save and are re-sorted with the rest: "aa_earlier" ends
// up before "ct", and the nested keys are written in the order a, then b.
TEST_F(HalyxFileTest, UnknownMembersAreKeptBySaves) {
  createPlain();
  json header = onDisk(path);
  header["zz_later"] = {{"b", 1}, {"a", "x"}};
  header["aa_earlier"] = json::array({1, 2});
  test::writeFileText(path, header.dump());
  HalyxFile reopened(path, TpmConfig{});
  reopened.open("");
  reopened.save(json{{"n", 2}});
  const std::string written = test::readFileText(path);
  const json saved = json::parse(written);
  EXPECT_EQ(saved.at("zz_later"), header.at("zz_later"));
  EXPECT_EQ(saved.at("aa_earlier"), header.at("aa_earlier"));
  EXPECT_LT(written.find("\"aa_earlier\""), written.find("\"ct\""));
  EXPECT_NE(written.find(R"("zz_later":{"a":"x","b":1})"), std::string::npos) << written;
}

TEST_F(HalyxFileTest, OneChangedCharacterFailsAuthenticationAndStaysLocked) {
  createPlain();
  const json original = onDisk(path);
  for (const char* member : {"ct", "iv", "salt"}) {
    json damaged = original;
    std::string value = damaged.at(member).get<std::string>();
    const std::size_t at = 4;  // inside the first group of four: the base64 stays valid
    // Switching between 'A' and 'B' changes the character whatever it was before, and keeps the
    // decoded length the same.
    value[at] = value[at] == 'A' ? 'B' : 'A';
    damaged[member] = value;
    test::writeFileText(path, damaged.dump());
    const std::string before = test::readFileText(path);
    HalyxFile reopened(path, TpmConfig{});
    EXPECT_EQ(openError(reopened), "halyx body failed authentication (tampered or corrupted)")
        << member;
    EXPECT_FALSE(reopened.isUnlocked()) << member;
    // A failed open leaves the file on disk byte for byte as it was.
    EXPECT_EQ(test::readFileText(path), before) << member;
  }
}

TEST_F(HalyxFileTest, AFailedOpenLocksAnUnlockedFile) {
  createPlain();
  json damaged = onDisk(path);
  damaged["ct"] = base64Encode(Bytes(40, 1));
  test::writeFileText(path, damaged.dump());
  EXPECT_EQ(openError(file), "halyx body failed authentication (tampered or corrupted)");
  EXPECT_FALSE(file.isUnlocked());
  EXPECT_EQ(file.describeProtection(), "");
}

// Each kind of structural damage must produce some error and leave the file locked; the exact
// message is not checked.
TEST_F(HalyxFileTest, DamageOutsideTheCiphertextStillLeavesTheFileLocked) {
  createPlain();
  const json original = onDisk(path);
  struct Case {
    std::string label;
    std::function<void(json&)> damage;
  };
  const std::vector<Case> cases = {
      {"salt missing", [](json& h) { h.erase("salt"); }},
      {"iv not a string", [](json& h) { h["iv"] = 5; }},
      {"ct not base64", [](json& h) { h["ct"] = "***"; }},
      {"key missing", [](json& h) { h.erase("key"); }},
      {"seal missing", [](json& h) { h["key"].erase("bound"); }},
      {"windows seal", [](json& h) { h["key"]["dpapi"] = "AAAA"; }},
  };
  for (const auto& c : cases) {
    json damaged = original;
    c.damage(damaged);
    test::writeFileText(path, damaged.dump());
    HalyxFile reopened(path, TpmConfig{});
    EXPECT_NE(openError(reopened), "") << c.label;
    EXPECT_FALSE(reopened.isUnlocked()) << c.label;
  }
}

// The leftover .tmp is a complete, valid file from another profile that holds 99. open must read
// halyx.json (which holds 1), and after the next save no .tmp remains and the file has mode 0600,
// even though the leftover had 0644.
TEST_F(HalyxFileTest, ALeftoverTemporaryFileIsNeverReadAndIsReplacedBySave) {
  createPlain(json{{"n", 1}});
  const auto tmp = std::filesystem::path(path.string() + ".tmp");
  {
    test::TempDir otherDir;
    HalyxFile other(otherDir.path() / "halyx.json", TpmConfig{});
    other.create(json{{"n", 99}}, "", false, std::nullopt);
    test::writeFileText(tmp, test::readFileText(other.path()));
  }
  std::filesystem::permissions(tmp, std::filesystem::perms(0644));
  HalyxFile reopened(path, TpmConfig{});
  EXPECT_EQ(text(reopened.open("")), R"({"n":1})");
  reopened.save(json{{"n", 2}});
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(test::fileMode(path), 0600);
  reopened.lock();
  EXPECT_EQ(text(reopened.open("")), R"({"n":2})");
}

// create fails before writing anything: the other content stays, no key is held and no .tmp is
// left behind.
TEST_F(HalyxFileTest, CreateOnAnExistingFileTouchesNothing) {
  test::writeFileText(path, "keep me");
  try {
    createPlain();
    FAIL() << "created over an existing file";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "an account already exists in this profile");
  }
  EXPECT_EQ(test::readFileText(path), "keep me");
  EXPECT_FALSE(file.isUnlocked());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(HalyxFileTest, AFailedFirstSaveLeavesNoKeyAndNoHeader) {
  // "\xff" is not valid UTF-8, so serialising the state throws json::type_error inside create.
  // Afterwards no key is held and no file exists, so rewrap fails as well.
  const json invalidUtf8 = {{"note", "\xff"}};
  EXPECT_THROW(file.create(invalidUtf8, "", false, std::nullopt), json::type_error);
  EXPECT_FALSE(file.isUnlocked());
  EXPECT_FALSE(file.exists());
  EXPECT_THROW(file.rewrap("", false), std::runtime_error);
}

TEST_F(HalyxFileTest, SaveAndRewrapNeedTheKey) {
  createPlain();
  // A new object for an existing file stays locked until open, so save and rewrap refuse with
  // "halyx locked".
  HalyxFile locked(path, TpmConfig{});
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { locked.save(kState); }, [&] { locked.rewrap("", false); }}) {
    try {
      attempt();
      ADD_FAILURE() << "worked without the key";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "halyx locked");
    }
  }
  EXPECT_EQ(locked.describeProtection(), "");
}

TEST_F(HalyxFileTest, AWrongOrEmptyPinIsRefusedWithTheRealArgonCost) {
  // With PIN "4711", the key record gains Argon2 parameters: 3 passes, 268435456 bytes (256 MiB)
  // of memory, a 16-byte salt and a 12-byte iv. Both wrong PINs below are refused with the same
  // message and leave the file unchanged.
  file.create(kState, "4711", false, std::nullopt);
  const json argon = onDisk(path).at("key").at("argon");
  EXPECT_EQ(argon.at("ops"), 3);
  EXPECT_EQ(argon.at("mem"), 268435456);
  EXPECT_EQ(base64Decode(argon.at("salt").get<std::string>()).size(), 16u);
  EXPECT_EQ(base64Decode(argon.at("iv").get<std::string>()).size(), 12u);
  const std::string before = test::readFileText(path);
  HalyxFile reopened(path, TpmConfig{});
  for (const std::string pin : {"4712", ""}) {
    EXPECT_EQ(openError(reopened, pin), "wrong PIN") << pin;
    EXPECT_FALSE(reopened.isUnlocked());
  }
  EXPECT_EQ(test::readFileText(path), before);
  EXPECT_EQ(text(reopened.open("4711")), kState.dump());
  EXPECT_TRUE(reopened.hasPin());
}

// rewrap only changes what the next save writes: until then the file is unchanged and needsHello
// stays false. After the save, "bound" is unchanged, which shows the data key is kept, and a fresh
// object still opens with no PIN.
TEST_F(HalyxFileTest, RewrapChangesTheRecordAtTheNextSaveAndKeepsTheKey) {
  createPlain();
  const json before = onDisk(path);
  file.rewrap("", true);
  EXPECT_EQ(onDisk(path), before) << "rewrap alone writes nothing";
  EXPECT_FALSE(file.needsHello());
  file.save(kState);
  EXPECT_TRUE(file.needsHello());
  EXPECT_EQ(onDisk(path).at("key").at("bound"), before.at("key").at("bound"));
  HalyxFile reopened(path, TpmConfig{});
  EXPECT_EQ(text(reopened.open("")), kState.dump());
}

// With no file, every question answers empty or false. After create with hello on and an empty
// state, the answers come from disk: hello needed, no PIN, no verifier and no name.
TEST_F(HalyxFileTest, QuestionsOfTheLockScreenReadTheFileOnDisk) {
  EXPECT_EQ(file.savedName(), "");
  EXPECT_FALSE(file.hasVerifier());
  EXPECT_FALSE(file.deviceRecord().has_value());
  EXPECT_EQ(file.lockedFacts().savedName, "");
  file.create(json::object(), "", true, std::nullopt);
  EXPECT_EQ(file.savedName(), "");
  EXPECT_TRUE(file.needsHello());
  EXPECT_FALSE(file.hasPin());
  EXPECT_FALSE(file.hasVerifier());
  const HalyxFileFacts facts = file.lockedFacts();
  EXPECT_TRUE(facts.needsHello);
  EXPECT_FALSE(facts.hasPin);
  EXPECT_EQ(facts.savedName, "");
}

// lockedFacts must notice every change on disk. Asking twice gives the same answer, an in-place
// rewrite of the same size is seen, so is a rename over the file, text that is not JSON gives no
// name, and a missing file gives no hello.
TEST_F(HalyxFileTest, LockedFactsFollowEveryChangeOnDisk) {
  const auto header = [](const std::string& name, bool hello) {
    return json{{"v", 1}, {"name", name}, {"key", {{"hello", hello}, {"bound", ""}}}}.dump();
  };
  test::writeFileText(path, header("anna", false));
  EXPECT_EQ(file.lockedFacts().savedName, "anna");
  EXPECT_EQ(file.lockedFacts().savedName, "anna");
  // Same size, rewritten in place: only the times tell the change.
  test::writeFileText(path, header("otto", false));
  // Moving the modification time 5 s forward makes the rewrite visible even when it lands within
  // the filesystem's timestamp resolution.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                             std::chrono::seconds(5));
  EXPECT_EQ(file.lockedFacts().savedName, "otto");
  // Replaced by a rename, as every save does.
  const auto replacement = dir.path() / "next";
  test::writeFileText(replacement, header("eve", true));
  std::filesystem::rename(replacement, path);
  EXPECT_EQ(file.lockedFacts().savedName, "eve");
  EXPECT_TRUE(file.lockedFacts().needsHello);
  test::writeFileText(path, "not json");
  EXPECT_EQ(file.lockedFacts().savedName, "");
  std::filesystem::remove(path);
  EXPECT_FALSE(file.lockedFacts().needsHello);
}

}  // namespace
}  // namespace halyx
