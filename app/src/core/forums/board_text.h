// board_text.h: what a forum category name, post title, post body, reply and reason may be. The
// relay and the client keep the same rules, so a text the client lets through is one the relay
// takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyx {

// Each takes a text as it came and gives it trimmed of spaces, tabs, CR and LF at both ends when
// it then keeps its rule (lengths in bytes; bytes of UTF-8 sequences are allowed), else nothing.

// 3 to 32 ASCII letters, digits, hyphens and spaces, never two spaces in a row.
std::optional<std::string> forumCategoryName(std::string_view text);
// 1 to 100 bytes, none of them 0-31 or 127.
std::optional<std::string> forumTitle(std::string_view text);
// 1 to 4000 bytes, none of them 0-9, 11-31 or 127 (line feeds are allowed).
std::optional<std::string> forumPostBody(std::string_view text);
// 1 to 2000 bytes, none of them 0-9, 11-31 or 127.
std::optional<std::string> forumReplyBody(std::string_view text);
// 1 to 200 bytes, none of them 0-31 or 127: the reason of a report or a ban.
std::optional<std::string> forumReason(std::string_view text);

// The same rules as the client applies them to what the user typed: the trimmed text, or a throw
// of the text that tells the user what the field takes.
std::string checkedCategoryName(std::string_view text);  // "Use 3-32 letters, numbers, spaces, or hyphens"
std::string checkedTitle(std::string_view text);         // "Use a title, up to 100 characters"
std::string checkedPostBody(std::string_view text);      // "Write the post, up to 4000 characters"
std::string checkedReply(std::string_view text);         // "Write a reply, up to 2000 characters"
std::string checkedReason(std::string_view text);        // "Write a reason, up to 200 characters"

}  // namespace halyx
