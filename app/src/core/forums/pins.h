// pins.h: the posts pinned on this computer, a private bookmark list saved with the account and
// never told to the relay.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halyx {

inline constexpr std::size_t kMaxPinnedPosts = 50;

// Takes `postId` out of `pins` and, with `pinned`, puts it in front. Throws "That post is gone"
// for an invalid id and "Unpin one before pinning another." when the other pins fill the list,
// which is then unchanged.
void changePin(std::vector<std::string>& pins, const std::string& postId, bool pinned);

}  // namespace halyx
