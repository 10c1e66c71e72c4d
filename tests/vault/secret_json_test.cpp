// JSON that holds secrets: wiping values of any depth, and parsing with a depth bound and error
// texts that never quote the input.
#include "core/vault/secret_json.h"

#include <gtest/gtest.h>

#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

TEST(SecretJson, WipeEmptiesValuesOfAnyDepth) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::size_t deep = 200000;
  const std::vector<Case> cases = {
      {"flat", R"({"a":"secret","b":[1,"two"]})"},
      {"arrays far deeper than the stack allows", std::string(deep, '[') + R"("secret")" + std::string(deep, ']')},
  };
  for (const auto& c : cases) {
    json value = json::parse(c.text);
    wipeJson(value);
    EXPECT_TRUE(value.is_null()) << c.name;
  }
}

TEST(SecretJson, ParseBoundsTheDepthAndQuotesNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parsed
  };
  const std::vector<Case> cases = {
      {"8 levels", std::string(8, '[') + std::string(8, ']'), ""},
      {"9 levels", std::string(9, '[') + std::string(9, ']'), "too deep"},
      {"a million levels", std::string(1000000, '['), "too deep"},
      {"an unfinished text", R"({"k":"secret)",
       "[json.exception.parse_error.101] parse error at line 1, column 13: syntax error while parsing value - "
       "invalid string: missing closing quote"},
      {"an unquoted word", R"({"k":secret})",
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while parsing value - "
       "invalid literal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownMessage([&] { parseNestedJson(c.text, 8, "too deep"); }), c.error) << c.name;
  }
}

}  // namespace
}  // namespace halyx
