// JSON that holds secrets: wiping values of any depth, and parsing with a depth bound and error
// texts that never quote the input.
#include "core/vault/secret_json.h"

#include <gtest/gtest.h>

#include "support/thrown.h"

namespace halyx {
namespace {

using nlohmann::json;

// wipeJson must leave a null value at any depth, including the 200000-level array the case label
// describes as deeper than the stack allows.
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

// parseNestedJson(text, 8, message) accepts up to 8 nested levels and throws the given message
// beyond that, counting objects like arrays. A million unclosed brackets gets the depth message
// rather than a syntax error. Syntax errors keep nlohmann's position prefix but stop before
// quoting any input.
TEST(SecretJson, ParseBoundsTheDepthAndQuotesNothing) {
  struct Case {
    const char* name;
    std::string text;
    std::string errorStart;  // empty: parsed
    std::string errorEnd;
  };
  const std::string syntax = "[json.exception.parse_error.101] parse error at line 1, column ";
  const std::vector<Case> cases = {
      {"8 levels", std::string(8, '[') + std::string(8, ']'), "", ""},
      {"8 levels around a value", std::string(7, '[') + R"({"k":"v"})" + std::string(7, ']'), "", ""},
      {"9 levels", std::string(9, '[') + std::string(9, ']'), "too deep", "too deep"},
      {"9 levels of objects", std::string(R"({"a":)") + std::string(7, '[') + "{}" + std::string(7, ']') + "}",
       "too deep", "too deep"},
      {"a million levels", std::string(1000000, '['), "too deep", "too deep"},
      {"an unfinished text", R"({"k":"secret)", syntax,
       ": syntax error while parsing value - invalid string: missing closing quote"},
      {"an unquoted word", R"({"k":secret})", syntax, ": syntax error while parsing value - invalid literal"},
  };
  for (const auto& c : cases) {
    // thrownMessage yields an empty string when the call returns normally, so parsed cases pass
    // the prefix and suffix checks trivially.
    const std::string error = test::thrownMessage([&] { parseNestedJson(c.text, 8, "too deep"); });
    EXPECT_TRUE(error.starts_with(c.errorStart)) << c.name << ": " << error;
    EXPECT_TRUE(error.ends_with(c.errorEnd)) << c.name << ": " << error;
    // For cases that should parse, the message must be empty, not just wrapped by empty ends.
    if (c.errorStart.empty()) {
      EXPECT_EQ(error, "") << c.name;
    }
    // No message, depth or syntax, may contain the secret word from its input.
    EXPECT_EQ(error.find("secret"), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace halyx
