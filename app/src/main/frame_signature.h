// frame_signature.h: a fingerprint of the picture a frame would present. The App's frame runs
// every display refresh, but an idle window draws the same picture again and again; with a
// software rasteriser, drawing and uploading it would keep a core busy. Comparing fingerprints
// lets the loop present only pictures that differ from the one on screen.
#pragma once

#include <cstdint>

struct ImDrawData;

namespace halyx {

// Covers every vertex, index and draw command of `data`, the framebuffer size, whether the UI
// is withheld (`hide`) and which picture the backdrop's texture holds (`backdropVersion`, which
// moves on with every new picture while the texture keeps its name): two frames with the same
// signature present the same picture.
std::uint64_t frameSignature(const ImDrawData& data, int framebufferWidth, int framebufferHeight,
                             bool hide, std::uint64_t backdropVersion = 0);

}  // namespace halyx
