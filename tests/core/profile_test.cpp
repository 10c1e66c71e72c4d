/*
 * Checks how a profile name is chosen from command-line arguments and which names are valid. Each
 * test runs a table of cases in a loop.
 */
#include "core/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(ProfileFromCommandLine, TakesTheValueAfterTheLastProfileFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string profile;
  };
  // The flag is matched case-sensitively. A flag with nothing after it keeps the earlier flag's
  // value, so [--profile][--profile] gives "--profile". Bytes outside ASCII are dropped from the
  // value.
  const std::vector<Case> cases = {
      {{}, "default"},
      {{"--profile", "work"}, "work"},
      {{"--profile"}, "default"},
      {{"--profile", "a", "b"}, "a"},
      {{"--profile", "a", "--profile", "b"}, "b"},
      {{"--profile", "a", "--profile"}, "a"},
      {{"--profile", "--profile", "x"}, "x"},
      {{"--profile", "--profile"}, "--profile"},
      {{"--PROFILE", "work"}, "default"},
      {{"x", "--profile", "w\xC3\xA4rk\xE2\x82\xAC" "9"}, "wrk9"},
      {{"--profile", ""}, ""},
  };
  for (const auto& [args, profile] : cases) {
    std::string shown;
    // The arguments are bracketed so that a failing case shows its exact input.
    for (const auto& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(profileFromCommandLine(args), profile) << shown;
  }
}

TEST(ProfileName, KeepsOnlyLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Valid names are 1 to 32 ASCII letters, digits, dashes or underscores. Dots, slashes, blanks,
  // NUL and non-ASCII bytes are refused.
  const std::vector<Case> cases = {
      {"work", true},      {"a-b_c9", true},         {"Z", true},
      {std::string(32, 'a'), true},                  {std::string(33, 'a'), false},
      {"", false},         {"a/b", false},           {"..", false},
      {".", false},        {"a.b", false},           {"a b", false},
      {"a\\b", false},     {std::string("a\0b", 3), false},
      {"w\xC3\xA4rk", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(isValidProfileName(name), valid) << name;
}

}  // namespace
}  // namespace halyx
