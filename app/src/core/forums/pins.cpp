// pins.cpp: pinning and unpinning posts.
#include "core/forums/pins.h"

#include <algorithm>
#include <stdexcept>

#include "core/account/names.h"
#include "core/core.h"

namespace halyx {

void changePin(std::vector<std::string>& pins, const std::string& postId, bool pinned) {
  if (!isValidMailboxCode(postId)) throw std::runtime_error("That post is gone");
  // Edits a copy and assigns it only at the end, so a throw leaves `pins` unchanged.
  std::vector<std::string> others = pins;
  // Removes every copy of the id, so duplicates collapse into one entry.
  std::erase(others, postId);
  if (pinned) {
    // Only the other pins are counted, so re-pinning a post already among 50 moves it to the
    // front.
    if (others.size() >= kMaxPinnedPosts) throw std::runtime_error("Unpin one before pinning another.");
    others.insert(others.begin(), postId);
  }
  pins = std::move(others);
}

void Core::setPinned(const std::string& postId, bool pinned) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  changePin(state_.pins, postId, pinned);
  save();
}

}  // namespace halyx
