// fonts.h: the window's two UI fonts, body text and headings, added to the current ImGui font
// atlas at the display scale.
#pragma once

#include "appearance/appearance.h"

namespace halyx {

// Adds DejaVu Sans at 17 × scale pixels (body) and DejaVu Sans Bold at 22 × scale pixels
// (heading), with Latin, Greek, Cyrillic and common symbol glyphs, to the current context's atlas
// and hands them to the appearance module. A missing body font falls back to ImGui's built-in
// one; a missing heading font to the body font. The caller builds the atlas.
UiFonts loadUiFonts(float scale);

}  // namespace halyx
