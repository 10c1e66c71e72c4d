// icons.cpp: cleaning and rasterising the icon drawings, and the table of their textures.
#include "appearance/icons.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

namespace halyx {
namespace {

// Every entry is null until setIconTextures fills the table, so iconTexture returns null before
// then.
std::array<ImTextureID, kIconCount> iconTextures{};

// Removes the first stretch from `open` to the end of the next `close` (both included); false
// when there is no complete stretch left.
bool eraseFirst(std::string& text, std::string_view open, std::string_view close) {
  const std::size_t begin = text.find(open);
  if (begin == std::string::npos) return false;
  // The search for the close tag starts after the open tag, so a close tag that appears earlier in
  // the text cannot end the stretch.
  const std::size_t end = text.find(close, begin + open.size());
  if (end == std::string::npos) return false;
  text.erase(begin, end + close.size() - begin);
  return true;
}

// Removes the first clip-path attribute with its double-quoted value; false when there is none
// with a closed value.
bool eraseClipPath(std::string& text) {
  // Only the attribute name and its quoted value are removed. The whitespace before the attribute
  // stays, which keeps the tag readable.
  constexpr std::string_view kName = "clip-path=";
  const std::size_t begin = text.find(kName);
  if (begin == std::string::npos) return false;
  const std::size_t firstQuote = text.find('"', begin + kName.size());
  if (firstQuote == std::string::npos) return false;
  const std::size_t secondQuote = text.find('"', firstQuote + 1);
  if (secondQuote == std::string::npos) return false;
  text.erase(begin, secondQuote + 1 - begin);
  return true;
}

// These deleters let unique_ptr release the librsvg handle, surface and cairo context on every
// early return.
struct GObjectRelease {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoRelease {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// Cairo's ARGB32 holds premultiplied pixels in the machine's word order; the textures want
// straight RGBA bytes.
RgbaImage straightRgba(cairo_surface_t* surface, int size) {
  // The surface must be flushed before its memory is read directly, so that cairo's pending
  // drawing is in the buffer.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  for (int y = 0; y < size; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t argb = row[x];
      // Reading each pixel as a 32-bit word makes the shifts pick alpha, red, green and blue
      // whatever the machine's byte order.
      const unsigned alpha = argb >> 24;
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      const auto unpremultiply = [alpha](unsigned channel) {
        // Rounds to the nearest value when undoing the premultiplication. For example, alpha 128
        // and channel 128 give (32640 + 64) / 128 = 255. The min caps rounding results above 255,
        // and a fully transparent pixel becomes 0.
        return static_cast<std::uint8_t>(alpha == 0 ? 0 : std::min(255u, (channel * 255 + alpha / 2) / alpha));
      };
      out[0] = unpremultiply((argb >> 16) & 0xff);
      out[1] = unpremultiply((argb >> 8) & 0xff);
      out[2] = unpremultiply(argb & 0xff);
      out[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return image;
}

}  // namespace

// Each loop repeats until its eraser finds nothing more, so every defs block and clip-path
// attribute is removed, not just the first.
std::string prepareSvgText(std::string text) {
  while (eraseFirst(text, "<defs", "</defs>")) {
  }
  while (eraseClipPath(text)) {
  }
  return text;
}

RgbaImage rasteriseSvg(std::string_view svg, int size) {
  if (size < 1) return {};
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectRelease> handle(rsvg_handle_new_from_data(
      reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  rsvg_handle_set_dpi(handle.get(), 96.0);
  gdouble width = 0;
  gdouble height = 0;
  // A drawing must report an intrinsic pixel size at least 1 wide; otherwise there is no width to
  // scale from.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || width < 1.0) {
    return {};
  }
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  std::unique_ptr<cairo_t, CairoRelease> cairo(cairo_create(surface.get()));
  // The drawing is scaled so its width fills the square. For example, a 24-wide drawing at size 48
  // gets a factor of 2. The height uses the same factor, so the aspect ratio is kept.
  const double scale = static_cast<double>(size) / width;
  const RsvgRectangle viewport{0.0, 0.0, width * scale, height * scale};
  if (!rsvg_handle_render_document(handle.get(), cairo.get(), &viewport, &error)) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  return straightRgba(surface.get(), size);
}

void setIconTextures(const std::array<ImTextureID, kIconCount>& textures) { iconTextures = textures; }

// Returns null for an index outside 0 to kIconCount − 1, the same as for a slot that has no
// texture yet.
ImTextureID iconTexture(int index) {
  if (index < 0 || index >= kIconCount) return nullptr;
  return iconTextures[static_cast<std::size_t>(index)];
}

}  // namespace halyx
