/*
 * Tests reading key=value settings: parsing env-file text, reading such a file from disk even when
 * it holds junk, and picking a setting from the environment, the file or a default. The parse
 * cases run as a table, and the file tests write real files into a temporary folder.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace halyx {
namespace {

TEST(EnvFile, ReadsTrimmedKeyValueLines) {
  struct Case {
    std::string text;
    EnvFile expected;
  };
  // Keys and values are trimmed of blanks, tabs and carriage returns and lose enclosing double
  // quotes. The split is at the first '=', and a later duplicate key wins. Keys are
  // case-sensitive, and '#' starts a comment only at the start of a line.
  const std::vector<Case> cases = {
      {"", {}},
      {"A=1", {{"A", "1"}}},
      {"  KEY  =  \"quoted value\"  \n", {{"KEY", "quoted value"}}},
      {"\tA\t=\t1\t\r\n", {{"A", "1"}}},
      {"# A=1\n  # B=2\n", {}},
      {"no equals sign\n", {}},
      {"A=1\nA=2\n", {{"A", "2"}}},
      {"a=1\nA=2\n", {{"a", "1"}, {"A", "2"}}},
      {"A=b=c\n", {{"A", "b=c"}}},
      {"A=\n", {{"A", ""}}},
      {"=value\n", {{"", "value"}}},
      {"\"A=1\"\n", {{"A", "1"}}},
      {"A=1\n\n\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1 # not a comment\n", {{"A", "1 # not a comment"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseEnvText(text), expected) << text;
}

TEST(EnvFile, KeepsTheGoodLinesOfAFileWithJunk) {
  test::TempDir dir;
  const auto path = dir.path() / "halyxdm.env";
  using namespace std::string_literals;
  // Only lines with '=' survive: the key holding NUL bytes, the 100000-byte value and the last
  // line without a line feed. The 1 MiB line and the binary line have no '=' and are dropped.
  std::string junk = "FIRST=1\n";
  junk += "\x00\x01\xff\xfe=\x00z\n"s;
  junk += std::string(1 << 20, 'x') + "\n";
  junk += "LONG=" + std::string(100000, 'v') + "\r\n";
  junk += "\x7f\x80\x81 binary \x00 junk\n"s;
  junk += "LAST=2";  // no final line feed
  std::ofstream(path, std::ios::binary) << junk;

  const EnvFile values = readEnvFile(path);

  EXPECT_EQ(values.at("FIRST"), "1");
  EXPECT_EQ(values.at("LONG"), std::string(100000, 'v'));
  EXPECT_EQ(values.at("LAST"), "2");
  EXPECT_EQ(values.at("\x00\x01\xff\xfe"s), "\x00z"s);
  EXPECT_EQ(values.size(), 4u);
}

TEST(EnvFile, MissingOrUnreadableFileIsEmpty) {
  test::TempDir dir;
  EXPECT_TRUE(readEnvFile(dir.path() / "absent.env").empty());
  // A folder cannot be read as a file, yet it gives an empty result instead of an error.
  EXPECT_TRUE(readEnvFile(dir.path()).empty());  // a folder, not a file
}

TEST(Setting, EnvironmentBeforeFileBeforeDefault) {
  struct Case {
    std::string environment;  // value of NAME in the environment ("" = unset or empty)
    std::string file;         // value of NAME in the env file ("-" = absent)
    std::string expected;
  };
  // An empty environment value counts as unset and an empty file value as absent, so both fall
  // through to the default.
  const std::vector<Case> cases = {
      {"env", "file", "env"},
      {" env ", "file", " env "},  // the environment is taken unchanged
      {"", "file", "file"},
      {"", "", "fallback"},
      {"", "-", "fallback"},
      {"env", "-", "env"},
  };
  for (const auto& c : cases) {
    EnvFile values;
    if (c.file != "-") values["NAME"] = c.file;
    const Environment env = [&c](const std::string& name) {
      return name == "NAME" ? c.environment : std::string();
    };
    EXPECT_EQ(readSetting(values, "NAME", "fallback", env), c.expected)
        << "env=" << c.environment << " file=" << c.file;
  }
}

}  // namespace
}  // namespace halyx
