#include "core/http/pins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(PinList, KeepsSha256EntriesInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> pins;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {";", {}},
      {"sha1//abc", {}},
      {"sha256//AAA=", {"AAA="}},
      {"  sha256//AAA=  ; junk ;sha256//BBB= ", {"AAA=", "BBB="}},
      {"sha256//AAA=;sha256//AAA=", {"AAA=", "AAA="}},
      {"sha256//", {""}},
      {"\tsha256//AAA=", {}},  // only blanks are trimmed
      {"SHA256//AAA=", {}},
      {"sha256//AAA=;;sha256//BBB=;", {"AAA=", "BBB="}},
  };
  for (const auto& [text, pins] : cases) EXPECT_EQ(parsePinList(text), pins) << text;
}

}  // namespace
}  // namespace halyx
