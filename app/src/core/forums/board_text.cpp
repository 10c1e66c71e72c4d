// board_text.cpp: the text rules of the forums.
#include "core/forums/board_text.h"

#include <algorithm>
#include <stdexcept>

namespace halyx {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  // All-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  // For "  hi \n", first is 2 and the last kept byte is at 3, so the length is 3 - 2 + 1 = 2 and
  // the result is "hi".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The trimmed text when it has 1 to `maxBytes` bytes and no control byte (line feeds only where
// `lineFeeds` allows them).
std::optional<std::string> plainText(std::string_view text, std::size_t maxBytes, bool lineFeeds) {
  // Trimmed before measuring, so surrounding blanks never count toward maxBytes.
  const std::string_view kept = trimmed(text);
  if (kept.empty() || kept.size() > maxBytes) return std::nullopt;
  const bool clean = std::none_of(kept.begin(), kept.end(), [lineFeeds](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab (9) and CR (13) are refused even where line feeds pass; bytes from 128 up pass, which
    // lets UTF-8 through.
    return (byte < 32 && !(lineFeeds && byte == '\n')) || byte == 127;
  });
  if (!clean) return std::nullopt;
  return std::string(kept);
}

std::string orThrow(std::optional<std::string> text, const char* message) {
  if (!text) throw std::runtime_error(message);
  return std::move(*text);
}

}  // namespace

std::optional<std::string> forumCategoryName(std::string_view text) {
  const std::string_view name = trimmed(text);
  // The length is that of the trimmed name: "  ab  " trims to 2 bytes and is refused.
  if (name.size() < 3 || name.size() > 32) return std::nullopt;
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    // Bytes outside ASCII fail every range whether char is signed or not, so any non-ASCII name is
    // refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
  });
  // Trimming has already removed outer spaces, so this only has to refuse inner runs such as "a
  // b".
  if (!allowed || name.find("  ") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// Each limit is a byte count, and a line break inside a title or reason is refused.
std::optional<std::string> forumTitle(std::string_view text) { return plainText(text, 100, false); }

std::optional<std::string> forumPostBody(std::string_view text) { return plainText(text, 4000, true); }

std::optional<std::string> forumReplyBody(std::string_view text) { return plainText(text, 2000, true); }

std::optional<std::string> forumReason(std::string_view text) { return plainText(text, 200, false); }

std::string checkedCategoryName(std::string_view text) {
  return orThrow(forumCategoryName(text), "Use 3-32 letters, numbers, spaces, or hyphens");
}

std::string checkedTitle(std::string_view text) {
  return orThrow(forumTitle(text), "Use a title, up to 100 characters");
}

std::string checkedPostBody(std::string_view text) {
  return orThrow(forumPostBody(text), "Write the post, up to 4000 characters");
}

std::string checkedReply(std::string_view text) {
  return orThrow(forumReplyBody(text), "Write a reply, up to 2000 characters");
}

std::string checkedReason(std::string_view text) {
  return orThrow(forumReason(text), "Write a reason, up to 200 characters");
}

}  // namespace halyx
