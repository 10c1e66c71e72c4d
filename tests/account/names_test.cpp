/*
 * Table-driven checks of two account name rules. A username is 3 to 24 lowercase ASCII letters,
 * digits or underscores. A mailbox code is exactly 32 lowercase hex characters.
 */
#include "core/account/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(Names, UsernamesAre3To24LowercaseLettersDigitsOrUnderscores) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The edge cases are 24 against 25 characters and 2 characters. The explicit length 4 keeps the
  // embedded NUL, so the check sees all four bytes and not just "ab".
  const std::vector<Case> cases = {
      {"a_1", true},  {"alice", true},  {std::string(24, 'z'), true}, {"ab", false},
      {std::string(25, 'z'), false}, {"Alice", false}, {"al ce", false}, {"al-ce", false},
      {"", false},    {"élan", false}, {std::string("ab\0c", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUsername(c.name), c.valid) << c.name;
}

TEST(Names, CodesAre32LowercaseHexCharacters) {
  const std::string good = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string code;
    bool valid;
  };
  // One uppercase digit, one character short, one too many, and one non-hex letter are each
  // refused.
  const std::vector<Case> cases = {
      {good, true},
      {"0123456789abcdef0123456789abcdeF", false},
      {good.substr(1), false},
      {good + "0", false},
      {"0123456789abcdef0123456789abcdeg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidMailboxCode(c.code), c.valid) << c.code;
}

}  // namespace
}  // namespace halyx
