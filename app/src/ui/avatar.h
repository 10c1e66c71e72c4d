// avatar.h: a person's avatar as the screens draw it: a disc in a colour of their own with the
// first letter of their name, until profile pictures exist.
#pragma once

#include <string>

#include <imgui.h>

namespace halyx {

// The avatar of `name`, `size` pixels across, with its top-left corner at `topLeft` (screen
// coordinates) in `draw`.
void drawAvatarAt(ImDrawList* draw, ImVec2 topLeft, const std::string& name, float size);

// The avatar at the cursor, taking its room like any item.
void drawAvatar(const std::string& name, float size);

}  // namespace halyx
