// avatar.h: a person's avatar as the screens draw it: their profile picture when the relay has
// one for them, else a disc in a colour of their own with the first letter of their name.
#pragma once

#include <map>
#include <string>

#include <imgui.h>

#include "core/crypto/secret.h"

namespace halyx {

// The pictures, by username, that the avatars of the frame being drawn show. The App points this
// at its Snapshot's pictures for the length of a frame; null shows no pictures.
void showPicturesOf(const std::map<std::string, Bytes>* pictures);

// The avatar of `name`, `size` pixels across, with its top-left corner at `topLeft` (screen
// coordinates) in `draw`.
void drawAvatarAt(ImDrawList* draw, ImVec2 topLeft, const std::string& name, float size);

// The avatar at the cursor, taking its room like any item.
void drawAvatar(const std::string& name, float size);

// The avatar at the cursor from the given picture bytes (the lettered disc when they are not one
// picture), for the own account, whose picture is known before the relay hands it out.
void drawAvatarPicture(const std::string& name, const Bytes& picture, float size);

}  // namespace halyx
