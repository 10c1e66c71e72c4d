/*
 * Checks each board text field over edge inputs: a check returns the trimmed text it keeps or
 * throws a runtime_error that states the field's rule. Limits count bytes, not letters, so 51
 * two-byte letters (102 bytes) fail the 100-byte title limit. Post bodies and replies keep line
 * feeds but refuse tabs, carriage returns and NUL. Titles and reasons refuse line feeds too.
 * Category names take 3-32 ASCII letters, digits, single spaces or hyphens.
 */
#include "core/forums/board_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>


namespace halyx {
namespace {

using Check = std::function<std::string(std::string_view)>;

struct Case {
  const char* label;
  Check check;
  std::string text;
  // One string serves both outcomes, because a refusal message never equals a kept text in this
  // table.
  std::string result;  // the kept text, or the refusal
};

TEST(BoardText, EachFieldKeepsItsRuleAndSaysWhatItTakes) {
  const std::string title = "Use a title, up to 100 characters";
  const std::string post = "Write the post, up to 4000 characters";
  const std::string reply = "Write a reply, up to 2000 characters";
  const std::string reason = "Write a reason, up to 200 characters";
  const std::string name = "Use 3-32 letters, numbers, spaces, or hyphens";
  const std::vector<Case> cases = {
      {"title of 100 bytes", checkedTitle, std::string(100, 't'), std::string(100, 't')},
      {"title of 101 bytes", checkedTitle, std::string(101, 't'), title},
      {"title trimmed to size", checkedTitle, " \t" + std::string(100, 't') + "\r\n", std::string(100, 't')},
      {"title of UTF-8 bytes", checkedTitle, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"title of 51 two-byte letters (102 bytes)", checkedTitle, [] {
         std::string text;
         for (int i = 0; i < 51; ++i) text += "\xc3\xa9";
         return text;
       }(), title},
      {"title with a tab", checkedTitle, "a\tb", title},
      {"title with a line feed", checkedTitle, "a\nb", title},
      {"title with DEL", checkedTitle, "a\x7f", title},
      {"blank title", checkedTitle, " \t\n", title},
      {"post with line feeds", checkedPostBody, "one\ntwo\n", "one\ntwo"},
      {"post with a tab", checkedPostBody, "one\ttwo", post},
      {"post with a carriage return", checkedPostBody, "one\r\ntwo", post},
      {"post of 4000 bytes", checkedPostBody, std::string(4000, 'p'), std::string(4000, 'p')},
      {"post of 4001 bytes", checkedPostBody, std::string(4001, 'p'), post},
      {"empty post", checkedPostBody, "", post},
      {"reply with a line feed", checkedReply, "yes\nno", "yes\nno"},
      {"reply of 2001 bytes", checkedReply, std::string(2001, 'r'), reply},
      {"reply with a NUL", checkedReply, std::string("a\0b", 3), reply},
      {"reason of 200 bytes", checkedReason, std::string(200, 's'), std::string(200, 's')},
      {"reason of 201 bytes", checkedReason, std::string(201, 's'), reason},
      {"reason with a line feed", checkedReason, "spam\nmore", reason},
      {"category name", checkedCategoryName, "  Off-topic 2 ", "Off-topic 2"},
      {"category name of 2", checkedCategoryName, "ab", name},
      {"category name of 33", checkedCategoryName, std::string(33, 'c'), name},
      {"category name with two spaces", checkedCategoryName, "Off  topic", name},
      {"category name with an underscore", checkedCategoryName, "off_topic", name},
      {"category name with a letter outside ASCII", checkedCategoryName, "caf\xc3\xa9", name},
  };
  for (const Case& c : cases) {
    std::string result;
    // A caught runtime_error is turned into its message, so one EXPECT_EQ covers both kept text
    // and refusal.
    try {
      result = c.check(c.text);
    } catch (const std::runtime_error& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result) << c.label;
  }
}

}  // namespace
}  // namespace halyx
